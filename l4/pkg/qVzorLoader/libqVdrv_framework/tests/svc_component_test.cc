// The dolk_* service API in a driver-like task: what it forwards and the
// few functions with logic of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <host_memory/memory.h>
#include <host_runtime/cache_record.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kip.h>

#include "drv_world.h"

namespace drv_test {
namespace {

constexpr uint64_t kPage = 4096;

host::memory::Memory &memory() {
  return world()->m.memory();
}

class Svc_test : public Driver_task_test {
 protected:
  // Physical address at an offset into the first device region of the machine's memory map.
  static uint64_t io_phys(uint64_t off) {
    const auto io = memory().phys_map().of_kind(host::memory::Kind::io);
    EXPECT_FALSE(io.empty());
    return memory().phys_map().ram_to_phys(io[0].ram_offset) + off;
  }
};

TEST_F(Svc_test, physical_regions_map_with_the_translated_flags) {
  const uint64_t pa = io_phys(0x8000);
  // The machine's own view of the same bytes, used to check that the mapping reaches the device
  // memory in both directions.
  uint8_t *device = memory().bytes(pa, kPage);
  std::memcpy(device, "status register", 16);
  void *va = nullptr;
  ASSERT_EQ(dolk_mmap_region(pa, &va, 64, DOLK_MAP_READ | DOLK_MAP_WRITE), 0);
  EXPECT_EQ(std::memcmp(va, "status register", 16), 0);
  std::memcpy(va, "STATUS", 6);
  EXPECT_EQ(std::memcmp(device, "STATUS", 6), 0);
  // The pair of addresses must match. The refusal keeps the mapping, since the same call with the
  // right address succeeds next.
  EXPECT_EQ(dolk_unmmap_region(reinterpret_cast<l4_addr_t>(va), pa + 1), -1) << "another physical address";
  EXPECT_EQ(dolk_unmmap_region(reinterpret_cast<l4_addr_t>(va), pa), 0);

  // Executable is not supported: the mapping is made without it.
  testing::internal::CaptureStderr();
  ASSERT_EQ(dolk_mmap_region(pa, &va, 64, DOLK_MAP_EXECUTABLE), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dolk_mmap_region : DOLK_MAP_EXECUTABLE not supported"), std::string::npos) << err;
  EXPECT_EQ(dolk_unmmap_region(reinterpret_cast<l4_addr_t>(va), pa), 0);
  EXPECT_EQ(dolk_mmap_region(0x1000, &va, 64, DOLK_MAP_READ), -1) << "no memory there";
}

TEST_F(Svc_test, contiguous_memory_is_the_drivers_and_the_machines) {
  l4_addr_t va = 0;
  uint64_t pa = 0;
  ASSERT_EQ(dolk_continuous_mem_alloc(5000, &va, &pa), 0);
  std::memset(reinterpret_cast<void *>(va), 0x6b, 2 * kPage);  // rounded up: two pages
  // Looks the memory up by physical address. Checking the last byte of the second page shows that
  // the two pages are adjacent physically and not just in the driver's address space.
  const uint8_t *ram = memory().bytes(pa, 2 * kPage);
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(ram[0], 0x6b);
  EXPECT_EQ(ram[2 * kPage - 1], 0x6b);
  EXPECT_EQ(dolk_continuous_mem_free(va), 0);
}

TEST_F(Svc_test, cache_ranges_are_forwarded_and_the_whole_cache_calls_do_nothing) {
  // The counts below depend on the line size, so it is fixed at 64 bytes first.
  ASSERT_TRUE(host_cache_set_line_size(64));
  host_cache_record_clear();
  dolk_clean_dcache_all();
  dolk_clean_invalidate_dcache_all();
  // Checked before the range calls, while an empty record can still be told apart.
  EXPECT_EQ(host_cache_records(nullptr, 0), 0u);
  dolk_clean_dcache_range(0x10020, 0x40);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DC_CVAC), 2u) << "0x10000 and 0x10040";
  // Starts on a line and is exactly one line long, so one operation is enough. The clean above
  // covers 0x10020 to 0x1005f and touches two lines.
  dolk_clean_invalidate_dcache_range(0x10000, 0x40);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DC_CIVAC), 1u);
  EXPECT_EQ(host_cache_count(HOST_CACHE_DSB_ISH), 4u);
}

TEST_F(Svc_test, time_comes_from_the_kernel) {
  EXPECT_EQ(dolk_drv_get_cntfrq(), 1'000'000u) << "this kernel counts microseconds";
  const uint64_t c0 = dolk_drv_get_cntvct();
  dolk_msleep(20);
  // 20 ms are 20,000 ticks at this frequency; one millisecond of slack is allowed.
  EXPECT_GE(dolk_drv_get_cntvct() - c0, 19'000u);
  dolk_time_t t{};
  dolk_get_system_time(&t);
  // Read after dolk_get_system_time, so the time obtained there can be equal or earlier but not
  // later.
  const uint64_t us = l4_kip_clock();
  EXPECT_LE(t.seconds, us / 1'000'000);
  EXPECT_LT(t.milliseconds, 1000u);
  EXPECT_LE(uint64_t(t.seconds) * 1000 + t.milliseconds, us / 1000);
}

TEST_F(Svc_test, trace_lines_carry_whole_seconds_of_the_counter) {
  testing::internal::CaptureStdout();
  dolk_trace_start("probe");
  dolk_trace_end();
  const std::string out = testing::internal::GetCapturedStdout();
  // Taken after the trace calls, so the counter may have moved into the next second; the check
  // below therefore also accepts a printed value one lower.
  const unsigned long long s = dolk_drv_get_cntvct() / 1'000'000;
  EXPECT_NE(out.find("dolk_trace_start:"), std::string::npos) << out;
  EXPECT_NE(out.find(":Drv_probe\n"), std::string::npos) << out;
  const size_t at = out.find("dolk_trace_end:");
  ASSERT_NE(at, std::string::npos) << out;
  // 15 is the length of "dolk_trace_end:", so parsing starts at the number and stops at the colon
  // after it.
  const unsigned long long seen = std::stoull(out.substr(at + 15));
  EXPECT_TRUE(seen == s || seen + 1 == s) << seen << " against " << s;
  EXPECT_NE(out.find(":Drv_end\n"), std::string::npos) << out;
}

TEST_F(Svc_test, strncpy_copies_exactly_n_bytes) {
  // The zero byte in the middle separates this from the C library's strncpy, which would stop
  // there and pad with zeros: here 'd' and 'e' follow it, and the last three dots stay.
  char src[8] = {'a', 'b', '\0', 'd', 'e', 'f', 'g', 'h'};
  char dst[8];
  std::memset(dst, '.', sizeof dst);
  EXPECT_EQ(dolk_strncpy(dst, src, 5), dst);
  EXPECT_EQ(std::memcmp(dst, "ab\0de...", 8), 0) << "past the zero byte, and no padding";
  EXPECT_EQ(dolk_strlen("driver"), 6u);
  void *p = dolk_malloc(32);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(dolk_memset(p, 1, 32), p);
  p = dolk_realloc(p, 64);
  ASSERT_NE(p, nullptr);
  // Byte 31 is the last of the old block, so the whole content came along when it grew to 64
  // bytes.
  EXPECT_EQ(static_cast<uint8_t *>(p)[31], 1);
  dolk_free(p);
  EXPECT_EQ(dolk_get_ree_shared_msg(), get_dci_buf());
}

}  // namespace
}  // namespace drv_test
