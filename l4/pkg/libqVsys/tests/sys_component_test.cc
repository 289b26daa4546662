// The library's system services on the emulated machine: this process is a
// driver-like task (sys_world.h).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <host_runtime/cache_record.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kip.h>
#include <qVio.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>

#include "raw_server.h"
#include "sys_world.h"

namespace qvsys_test {
namespace {

constexpr uint64_t kPage = 4096;

host::memory::Memory &memory() {
  return world()->m.memory();
}

class Sys_test : public Driver_task_test {
 protected:
  // The size of the region that holds `addr` (0 when none does).
  static unsigned long region_size(l4_addr_t addr) {
    l4_addr_t a = addr;
    unsigned long size = 1;
    if (L4Re::Env::env()->rm()->find(&a, &size, nullptr, nullptr, nullptr) < 0) return 0;
    return size;
  }
};

// ---- caches ----------------------------------------------------------------

std::vector<host_cache_op> recorded() {
  std::vector<host_cache_op> ops(64);
  ops.resize(std::min<size_t>(host_cache_records(ops.data(), ops.size()), ops.size()));
  return ops;
}

TEST_F(Sys_test, cache_clean_walks_the_lines_between_two_barriers) {
  ASSERT_TRUE(host_cache_set_line_size(64));
  host_cache_record_clear();
  qv_sys_cache_clean(0x1001, 0x1001);
  std::vector<host_cache_op> ops = recorded();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, HOST_CACHE_DSB_ISH);
  EXPECT_EQ(ops[1].kind, HOST_CACHE_DC_CVAC);
  EXPECT_EQ(ops[1].va, 0x1000u);
  EXPECT_EQ(ops[2].kind, HOST_CACHE_DSB_ISH);

  host_cache_record_clear();
  qv_sys_cache_clean(0x1000, 0x1000);
  EXPECT_EQ(recorded().size(), 2u) << "an empty range issues only the barriers";

  host_cache_record_clear();
  qv_sys_cache_clean(0x3000, 0x1000);
  EXPECT_EQ(recorded().size(), 2u) << "an end below the start walks nothing";
}

TEST_F(Sys_test, flush_and_invalidate_both_clean_and_invalidate) {
  ASSERT_TRUE(host_cache_set_line_size(128));
  for (auto *op : {&qv_sys_cache_flush, &qv_sys_cache_inv}) {
    host_cache_record_clear();
    op(0x2010, 0x2110);
    std::vector<host_cache_op> ops = recorded();
    ASSERT_EQ(ops.size(), 5u);
    for (size_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(ops[i].kind, HOST_CACHE_DC_CIVAC);
      EXPECT_EQ(ops[i].va, 0x2000u + (i - 1) * 128);
    }
  }
  ASSERT_TRUE(host_cache_set_line_size(64));
}

// ---- capabilities --------------------------------------------------------

TEST_F(Sys_test, initial_capabilities_are_found_by_their_whole_name) {
  l4_cap_idx_t c = L4_INVALID_CAP;
  EXPECT_EQ(qv_sys_cap_get(kFullName, &c), 0) << "a 16-character name that fills the entry";
  EXPECT_EQ(c, l4re_env_get_cap(kFullName));
  EXPECT_EQ(qv_sys_cap_get("arm_smc", &c), 0);
  EXPECT_EQ(c, l4re_env_get_cap("arm_smc"));

  const l4_cap_idx_t before = c;
  EXPECT_EQ(qv_sys_cap_get("arm_sm", &c), QV_SYS_ENOCAP) << "a prefix of a name";
  EXPECT_EQ(qv_sys_cap_get("qvgate_irq_stat", &c), QV_SYS_ENOCAP);
  EXPECT_EQ(qv_sys_cap_get("no_such_cap", &c), QV_SYS_ENOCAP);
  EXPECT_EQ(qv_sys_cap_get("qvgate_irq_state_", &c), QV_SYS_EBADARG) << "17 characters";
  EXPECT_EQ(qv_sys_cap_get(nullptr, &c), QV_SYS_EBADARG);
  EXPECT_EQ(qv_sys_cap_get("arm_smc", nullptr), QV_SYS_EBADARG);
  EXPECT_EQ(c, before) << "a failed lookup leaves the output alone";
}

TEST_F(Sys_test, a_capability_is_valid_only_when_it_names_an_object) {
  EXPECT_EQ(qv_sys_cap_verify(l4re_env_get_cap("echo")), 0);
  EXPECT_EQ(qv_sys_cap_verify(L4_INVALID_CAP), QV_SYS_EINVALCAP);
  const l4_cap_idx_t empty = l4re_util_cap_alloc();
  ASSERT_TRUE(l4_is_valid_cap(empty));
  EXPECT_EQ(qv_sys_cap_verify(empty), QV_SYS_EINVALCAP) << "an allocated slot that holds nothing";
  EXPECT_EQ(qv_sys_cap_del(empty), 0);
  EXPECT_EQ(qv_sys_main_thread_cap_get(), L4Re::Env::env()->main_thread().cap());
}

// ---- memory -----------------------------------------------------------------

TEST_F(Sys_test, page_allocations_round_up_to_whole_pages) {
  struct Case {
    uint64_t size;
    unsigned long region;
  };
  for (Case c : {Case{5000, 2 * kPage}, Case{1, kPage}, Case{kPage, kPage}, Case{3 * kPage + 1, 4 * kPage}}) {
    l4_addr_t va = 0;
    l4_cap_idx_t ds = L4_INVALID_CAP;
    ASSERT_EQ(qv_sys_4k_mem_alloc(c.size, &va, 0, &ds), 0) << c.size;
    EXPECT_EQ(region_size(va), c.region) << c.size;
    EXPECT_EQ(va % kPage, 0u);
    std::memset(reinterpret_cast<void *>(va), 0x5a, c.size);  // all that was asked for is there
    EXPECT_EQ(qv_sys_4k_mem_free(ds, va), 0);
    EXPECT_EQ(region_size(va), 0u);
  }
}

TEST_F(Sys_test, allocations_without_their_outputs_or_size_allocate_nothing) {
  l4_addr_t va = 0;
  l4_cap_idx_t ds = L4_INVALID_CAP;
  uint64_t pa = 0;
  EXPECT_EQ(qv_sys_4k_mem_alloc(kPage, &va, 0, nullptr), QV_SYS_ENOOUT);
  EXPECT_EQ(qv_sys_4k_mem_alloc(kPage, nullptr, 0, &ds), QV_SYS_ENOOUT);
  EXPECT_EQ(qv_sys_continuous_mem_alloc(kPage, &ds, &va, nullptr), QV_SYS_ENOOUT);
  EXPECT_EQ(qv_sys_continuous_mem_alloc(kPage, nullptr, &va, &pa), QV_SYS_ENOOUT);
  EXPECT_EQ(qv_sys_4k_mem_alloc(0, &va, 0, &ds), -L4_EINVAL);
  EXPECT_EQ(qv_sys_4k_mem_alloc(~uint64_t{0}, &va, 0, &ds), -L4_EINVAL) << "a size that cannot round up";
  EXPECT_EQ(qv_sys_mem_free(L4_INVALID_CAP, 0x1234000), -L4_ENOENT) << "no region there";
}

TEST_F(Sys_test, contiguous_memory_has_the_physical_address_the_kernel_reports) {
  l4_cap_idx_t ds = L4_INVALID_CAP;
  l4_addr_t va = 0;
  uint64_t pa = 0;
  ASSERT_EQ(qv_sys_continuous_mem_alloc(3 * kPage - 100, &ds, &va, &pa), 0);
  EXPECT_EQ(region_size(va), 3 * kPage);
  EXPECT_EQ(pa % kPage, 0u);
  // The machine sees the driver's bytes at that physical address, on every page.
  for (uint64_t off = 0; off < 3 * kPage; off += kPage)
    std::memset(reinterpret_cast<void *>(va + off), int(0x30 + off / kPage), kPage);
  const uint8_t *ram = memory().bytes(pa, 3 * kPage);
  ASSERT_NE(ram, nullptr);
  for (uint64_t off = 0; off < 3 * kPage; off += kPage)
    EXPECT_EQ(ram[off + 17], 0x30 + off / kPage) << off;
  uint64_t again = 0;
  EXPECT_EQ(qv_sys_virt_to_phys(va + 2 * kPage + 5, &again), 0);
  EXPECT_EQ(again, pa + 2 * kPage + 5);
  // Freed without knowing the dataspace.
  EXPECT_EQ(qv_sys_phy_mem_free(L4_INVALID_CAP, va), 0);
  EXPECT_EQ(region_size(va), 0u);
}

TEST_F(Sys_test, flag_1_gives_contiguous_pages_too) {
  l4_addr_t va = 0;
  l4_cap_idx_t ds = L4_INVALID_CAP;
  ASSERT_EQ(qv_sys_mem_alloc(2 * kPage, &va, 1, &ds), 0);
  uint64_t p0 = 0, p1 = 0;
  ASSERT_EQ(qv_sys_virt_to_phys(va, &p0), 0);
  ASSERT_EQ(qv_sys_virt_to_phys(va + kPage, &p1), 0);
  EXPECT_EQ(p1, p0 + kPage);
  EXPECT_EQ(qv_sys_mem_free(ds, va), 0);
}

TEST_F(Sys_test, virt_to_phys_refuses_unmapped_addresses_and_needs_its_output) {
  uint64_t pa = 77;
  EXPECT_EQ(qv_sys_virt_to_phys(0x10, nullptr), QV_SYS_ENOOUT);
  EXPECT_EQ(qv_sys_virt_to_phys(0x10, &pa), QV_SYS_EREFUSED);
  EXPECT_EQ(pa, 0u) << "the reply's word is written also on failure";
  int on_stack = 0;
  EXPECT_EQ(qv_sys_virt_to_phys(reinterpret_cast<l4_addr_t>(&on_stack), &pa), QV_SYS_EREFUSED)
      << "a private page is no RAM the kernel knows";
}

TEST_F(Sys_test, shared_dataspaces_map_whole_and_unmap_with_their_capability) {
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  ASSERT_TRUE(l4_is_valid_cap(slot));
  ASSERT_EQ(L4Re::Env::env()->mem_alloc()->alloc(5000, L4::Cap<L4Re::Dataspace>(slot)), 0);
  l4_addr_t va = 0;
  uint64_t size = 0;
  ASSERT_EQ(qv_sys_shared_mem_map(slot, &va, &size), 0);
  EXPECT_EQ(size, 5000u) << "the dataspace's exact size";
  EXPECT_EQ(region_size(va), 2 * kPage);
  std::memset(reinterpret_cast<void *>(va), 1, 5000);
  EXPECT_EQ(qv_sys_shared_mem_map(L4_INVALID_CAP, &va, &size), QV_SYS_ENOMEM);
  EXPECT_EQ(qv_sys_shared_mem_unmap(L4_INVALID_CAP, va), QV_SYS_ENOMEM);
  EXPECT_EQ(region_size(va), 2 * kPage) << "a refused unmap detaches nothing";
  EXPECT_EQ(qv_sys_shared_mem_unmap(slot, va), 0);  // releases the slot as well
  EXPECT_EQ(region_size(va), 0u);
}

TEST_F(Sys_test, touching_reaches_every_page_of_the_range) {
  l4_addr_t va = 0;
  l4_cap_idx_t ds = L4_INVALID_CAP;
  ASSERT_EQ(qv_sys_4k_mem_alloc(3 * kPage, &va, 0, &ds), 0);
  auto *p = reinterpret_cast<uint8_t *>(va);
  p[0] = 1;
  p[kPage] = 2;
  p[2 * kPage] = 3;
  qv_sys_l4_touch_rw(va + 10, uint32_t(2 * kPage));  // three pages, each kept as it was
  qv_sys_l4_touch_rw(va, 0);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[kPage], 2);
  EXPECT_EQ(p[2 * kPage], 3);
  EXPECT_EQ(qv_sys_4k_mem_free(ds, va), 0);
}

TEST_F(Sys_test, io_ranges_of_the_physical_map_are_mapped_uncached) {
  const auto io = memory().phys_map().of_kind(host::memory::Kind::io);
  ASSERT_FALSE(io.empty());
  const uint64_t pa = memory().phys_map().ram_to_phys(io[0].ram_offset) + 0x2000;
  uint8_t *device = memory().bytes(pa, 64);
  ASSERT_NE(device, nullptr);
  std::memcpy(device, "device registers", 17);
  l4_addr_t va = 0;
  ASSERT_EQ(qv_sys_phy_iomem_map(pa + 4, 40, &va), 0);
  EXPECT_EQ(va % kPage, 4u) << "the range keeps its offset in the page";
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(va), "ce registers", 12), 0);
  std::memcpy(reinterpret_cast<void *>(va), "CE", 2);
  EXPECT_EQ(std::memcmp(device, "deviCE", 6), 0);
  EXPECT_EQ(qv_sys_phy_iomem_unmap(va, pa), QV_SYS_EMAP) << "another physical address";
  EXPECT_EQ(qv_sys_phy_iomem_unmap(va, pa + 4), 0);
  EXPECT_EQ(qv_sys_phy_iomem_unmap(va, pa + 4), QV_SYS_EMAP) << "unmapped already";
  EXPECT_EQ(qv_sys_phy_iomem_map(0x10, 4096, &va), QV_SYS_EMAP) << "no memory there";
}

// ---- secure monitor ----------------------------------------------------------

struct Smc_script {
  std::mutex mu;
  std::array<l4_umword_t, 8> seen{};
  unsigned seen_words = 0;
  long label = 0;
  unsigned words = 4;
  std::array<l4_umword_t, 4> x{};
};

TEST_F(Sys_test, smc_calls_pass_three_arguments_and_return_x0) {
  Smc_script s;
  Raw_server monitor(kSmcGate, 0,
                     [&s](l4_msgtag_t t, l4_umword_t, l4_utcb_t *u) -> std::optional<l4_msgtag_t> {
                       std::lock_guard<std::mutex> g(s.mu);
                       EXPECT_EQ(t.label(), L4_PROTO_SMCCC);
                       s.seen_words = t.words();
                       for (unsigned i = 0; i < 8; ++i)
                         s.seen[i] = u->mrs.mr[i];
                       for (unsigned i = 0; i < 4; ++i)
                         u->mrs.mr[i] = s.x[i];
                       return l4_msgtag(s.label, s.words, 0, 0);
                     });
  ASSERT_EQ(monitor.bind_result(), 0);
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.x = {0x1234567800000042ull, 1, 2, 3};
  }
  uint32_t out = 0;
  ASSERT_EQ(qv_sys_smc_call(0xB2000020, 0xffffffffu, 2, 3, &out), 0);
  EXPECT_EQ(out, 0x42u) << "the low 32 bits of x0";
  {
    std::lock_guard<std::mutex> g(s.mu);
    EXPECT_EQ(s.seen_words, 8u);
    EXPECT_EQ(s.seen[0], 0xB2000020u);
    EXPECT_EQ(s.seen[1], 0xffffffffu) << "zero-extended";
    EXPECT_EQ(s.seen[3], 3u);
    for (unsigned i = 4; i < 8; ++i)
      EXPECT_EQ(s.seen[i], 0u) << i;
  }
  EXPECT_EQ(qv_sys_smc_call(0x10, 0, 0, 0, nullptr), 0) << "no output wanted";

  struct Refusal {
    long label;
    unsigned words;
  };
  for (Refusal r : {Refusal{0, 3}, Refusal{-22, 4}, Refusal{1, 4}}) {
    {
      std::lock_guard<std::mutex> g(s.mu);
      s.label = r.label;
      s.words = r.words;
    }
    out = 7;
    EXPECT_EQ(qv_sys_smc_call(0x10, 0, 0, 0, &out), QV_SYS_EREFUSED) << r.label << "/" << r.words;
    EXPECT_EQ(out, 7u) << "left unchanged";
  }
}

// ---- time ---------------------------------------------------------------------

TEST_F(Sys_test, busy_waits_last_at_least_what_was_asked) {
  const uint64_t t0 = l4_kip_clock();
  qv_sys_msleep(30);
  const uint64_t t1 = l4_kip_clock();
  EXPECT_GE(t1 - t0, 29'000u);  // the KIP clock is refreshed each millisecond
  qv_sys_usleep(5000);
  EXPECT_GE(l4_kip_clock() - t1, 4'000u);
  const uint64_t t2 = l4_kip_clock();
  qv_sys_msleep(0);
  qv_sys_usleep(0);
  EXPECT_LT(l4_kip_clock() - t2, 20'000u);
}

// ---- heap -----------------------------------------------------------------------

TEST_F(Sys_test, the_heap_serves_threads_one_at_a_time) {
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&bad, t] {
      for (int i = 0; i < 200; ++i) {
        auto *p = static_cast<uint8_t *>(qv_sys_malloc(64));
        if (p == nullptr) {
          ++bad;
          continue;
        }
        std::memset(p, t, 64);
        p = static_cast<uint8_t *>(qv_sys_realloc(p, 256));
        if (p == nullptr || p[63] != t) ++bad;
        qv_sys_free(p);
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace qvsys_test
