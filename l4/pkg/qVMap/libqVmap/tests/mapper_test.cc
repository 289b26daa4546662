// libqVmap's planning and bookkeeping against a stand-in server and address
// space: exact ranges, the alignment of every receive window, flags, the
// clean-up of failures and the checks of unmap.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <qv_memory_map_request.h>

#include "mapper.h"
#include "range_plan.h"

namespace {

using qvmap::Map_kind;

struct Map_call {
  uint64_t phys, flags;
  unsigned order;
  l4_addr_t window;
};

class Fake_server : public qvmap::Map_server_port {
 public:
  long refuse_at = -1;  // request number answered `refusal`
  long refusal = -L4_EACCESS;
  std::vector<Map_call> calls;
  std::set<uint64_t> live;  // server areas not freed
  std::vector<uint64_t> frees;

  long map(uint64_t phys, uint64_t flags, unsigned order, l4_addr_t window, uint64_t *area) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back({phys, flags, order, window});
    if (long(calls.size()) - 1 == refuse_at) return refusal;
    *area = next += uint64_t(1) << 22;
    live.insert(*area);
    return 0;
  }
  long free(uint64_t area) override {
    std::lock_guard<std::mutex> g(lock);
    frees.push_back(area);
    return live.erase(area) ? 0 : -L4_ENOENT;
  }

 private:
  std::mutex lock;
  uint64_t next = 0x40000000;
};

class Fake_space : public qvmap::Local_space {
 public:
  bool refuse = false;
  std::map<l4_addr_t, uint64_t> areas;  // start -> size
  std::vector<std::pair<l4_addr_t, unsigned>> unmaps;

  long reserve(uint64_t size, unsigned align, l4_addr_t *addr) override {
    std::lock_guard<std::mutex> g(lock);
    if (refuse) return -L4_ENOMEM;
    const uint64_t a = uint64_t(1) << align;
    next = (next + a - 1) & ~(a - 1);
    *addr = next;
    areas[next] = size;
    next += size + 0x1000;
    return 0;
  }
  long free(l4_addr_t addr) override {
    std::lock_guard<std::mutex> g(lock);
    return areas.erase(addr) ? 0 : -L4_ENOENT;
  }
  void unmap(l4_addr_t addr, unsigned order) override {
    std::lock_guard<std::mutex> g(lock);
    unmaps.push_back({addr, order});
  }

 private:
  std::mutex lock;
  uint64_t next = 0x7f0000001000;
};

class Mapper_test : public ::testing::Test {
 protected:
  Fake_server ns, sec;
  Fake_space space;
  qvmap::Mapper mapper{ns, sec, space};

  void expect_clean() {
    EXPECT_EQ(mapper.mappings(), 0u);
    EXPECT_TRUE(ns.live.empty() && sec.live.empty()) << "server areas not given back";
    EXPECT_TRUE(space.areas.empty()) << "own area not freed";
  }
};

TEST(Range_plan, CoversExactlyThePagesOfTheRange) {
  struct Case {
    uint64_t phys, size;
    uint64_t first, length, offset;
    std::vector<unsigned> orders;
  } cases[] = {
      {0x1234, 0x10, 0x1000, 0x1000, 0x234, {12}},
      {0x1fff, 2, 0x1000, 0x2000, 0xfff, {12, 12}},
      {0x200000, 0x200000, 0x200000, 0x200000, 0, {21}},
      {0x1ff000, 0x202000, 0x1ff000, 0x202000, 0, {12, 21, 12}},
      {0x3000, 0x5000, 0x3000, 0x5000, 0, {12, 14}},
      {0x3000, 0x6000, 0x3000, 0x6000, 0, {12, 14, 12}},
      {0x80000000, 0x600000, 0x80000000, 0x600000, 0, {21, 21, 21}},
      {0x10, 0xfffffff0, 0, 0x100000000, 0x10, std::vector<unsigned>(2048, 21)},
  };
  for (auto const &c : cases) {
    qvmap::Range_plan p;
    ASSERT_EQ(qvmap::plan_range(c.phys, c.size, p), 0);
    EXPECT_EQ(p.first_page, c.first) << std::hex << c.phys;
    EXPECT_EQ(p.length, c.length) << std::hex << c.phys;
    EXPECT_EQ(p.page_offset, c.offset) << std::hex << c.phys;
    std::vector<unsigned> orders;
    uint64_t at = p.first_page;
    for (auto const &b : p.blocks) {
      orders.push_back(b.order);
      EXPECT_EQ(b.phys, at);
      EXPECT_EQ(b.phys % (uint64_t(1) << b.order), 0u) << "block aligned to its order";
      EXPECT_EQ(b.offset, at - p.first_page);
      at += uint64_t(1) << b.order;
    }
    EXPECT_EQ(at, p.first_page + p.length) << "blocks end where the range's pages end";
    EXPECT_EQ(orders, c.orders) << std::hex << c.phys << " + " << c.size;
  }
}

TEST(Range_plan, RefusesEmptyAndWrappingRanges) {
  qvmap::Range_plan p;
  EXPECT_EQ(qvmap::plan_range(0x1000, 0, p), -L4_EINVAL);
  EXPECT_EQ(qvmap::plan_range(~0ull - 0xfff, 0x1000, p), -L4_EINVAL);   // ends at 2^64
  EXPECT_EQ(qvmap::plan_range(~0ull - 0x1800, 0x1000, p), -L4_EINVAL);  // last page wraps
  EXPECT_EQ(qvmap::plan_range(~0ull, 1, p), -L4_EINVAL);
}

TEST_F(Mapper_test, MapsExactlyAndKeepsTheOffsetInThePage) {
  uint64_t virt = 0;
  ASSERT_EQ(mapper.map(Map_kind::ns, 0x801ff123, 0x201000, 5, &virt), 0);
  // Pages 0x801ff000 .. 0x80400fff: 4 KiB, 2 MiB, 4 KiB.
  ASSERT_EQ(ns.calls.size(), 3u);
  EXPECT_TRUE(sec.calls.empty());
  const uint64_t base = ns.calls[0].window;
  EXPECT_EQ(virt, base + 0x123);
  uint64_t phys = 0x801ff000;
  for (auto const &c : ns.calls) {
    EXPECT_EQ(c.phys, phys);
    EXPECT_EQ(c.window - base, c.phys - 0x801ff000) << "the range stays contiguous";
    EXPECT_EQ(c.window % (uint64_t(1) << c.order), 0u) << "window aligned to its block";
    phys += uint64_t(1) << c.order;
  }
  EXPECT_EQ(ns.calls[1].order, 21u);
  EXPECT_EQ(mapper.mappings(), 1u);
  ASSERT_EQ(space.areas.size(), 1u);
  EXPECT_LE(space.areas.begin()->first, base);
  EXPECT_LE(base + 0x202000, space.areas.begin()->first + space.areas.begin()->second);
  EXPECT_EQ(mapper.unmap(Map_kind::ns, virt, 0x801ff123, true), 0);
  expect_clean();
}

TEST_F(Mapper_test, FlagsBecomeRightsAndWorldOfTheRequest) {
  struct Case {
    Map_kind kind;
    uint32_t flags;
    uint64_t server_flags;  // -1: refused with -22
  } cases[] = {
      {Map_kind::ns, 5, L4_FPAGE_RW | qvmap::kFlagNonSecure},
      {Map_kind::ns, 4, L4_FPAGE_R | qvmap::kFlagNonSecure},
      {Map_kind::ns, 0x85, L4_FPAGE_RW | qvmap::kFlagNonSecure | qvmap::kFlagUncached},
      {Map_kind::s, 5, L4_FPAGE_RW},
      {Map_kind::s, 0x45, L4_FPAGE_RW | qvmap::kFlagNonSecure},
      {Map_kind::s_drm, 0x85, L4_FPAGE_RW | qvmap::kFlagUncached},
      {Map_kind::s, 0, ~0ull},
      {Map_kind::s, 1, ~0ull},    // write without read
      {Map_kind::s, 0x7, ~0ull},  // unknown bit
      {Map_kind::ns, 0x105, ~0ull},
  };
  for (auto const &c : cases) {
    ns.calls.clear();
    sec.calls.clear();
    uint64_t virt = 1;
    long r = mapper.map(c.kind, 0x90000000, 0x1000, c.flags, &virt);
    if (c.server_flags == ~0ull) {
      EXPECT_EQ(r, -L4_EINVAL) << "flags " << std::hex << c.flags;
      EXPECT_EQ(virt, 0u);
      EXPECT_TRUE(ns.calls.empty() && sec.calls.empty());
      continue;
    }
    ASSERT_EQ(r, 0) << "flags " << std::hex << c.flags;
    auto &port = c.kind == Map_kind::ns ? ns : sec;
    ASSERT_EQ(port.calls.size(), 1u);
    EXPECT_EQ(port.calls[0].flags, c.server_flags) << "flags " << std::hex << c.flags;
    EXPECT_EQ(mapper.unmap(c.kind, virt, 0x90000000, true), 0);
  }
  expect_clean();
}

TEST_F(Mapper_test, RefusedBlockGivesBackEverythingThatArrived) {
  ns.refuse_at = 1;
  uint64_t virt = 7;
  EXPECT_EQ(mapper.map(Map_kind::ns, 0x801ff000, 0x202000, 5, &virt), -L4_EACCESS);
  EXPECT_EQ(virt, 0u);
  EXPECT_EQ(ns.calls.size(), 2u) << "no request after the refusal";
  EXPECT_EQ(ns.frees.size(), 1u);
  ASSERT_EQ(space.unmaps.size(), 1u);
  EXPECT_EQ(space.unmaps[0].first, ns.calls[0].window);
  expect_clean();
}

TEST_F(Mapper_test, NoRoomInOwnSpaceAsksNoServer) {
  space.refuse = true;
  uint64_t virt = 0;
  EXPECT_EQ(mapper.map(Map_kind::ns, 0x90000000, 0x1000, 5, &virt), -L4_ENOMEM);
  EXPECT_TRUE(ns.calls.empty());
  EXPECT_EQ(mapper.map(Map_kind::ns, 0x90000000, 0, 5, &virt), -L4_EINVAL);
  EXPECT_EQ(mapper.map(Map_kind::ns, 0x90000000, 0x1000, 5, nullptr), -L4_EINVAL);
}

TEST_F(Mapper_test, UnmapChecksAddressPhysicalAddressAndKind) {
  uint64_t virt = 0;
  ASSERT_EQ(mapper.map(Map_kind::ns, 0x90000010, 0x2000, 5, &virt), 0);
  uint64_t svirt = 0;
  ASSERT_EQ(mapper.map(Map_kind::s, 0x70000000, 0x1000, 5, &svirt), 0);

  EXPECT_EQ(mapper.unmap(Map_kind::ns, virt, 0x90000000, true), -L4_EINVAL);  // other physical address
  EXPECT_EQ(mapper.unmap(Map_kind::ns, virt - 0x10, 0x90000010, true),
            -L4_EINVAL);                                             // not the address returned
  EXPECT_EQ(mapper.unmap(Map_kind::s, virt, 0, false), -L4_EINVAL);  // other kind
  EXPECT_EQ(mapper.unmap(Map_kind::s_drm, svirt, 0x70000000, true), -L4_EINVAL);
  EXPECT_TRUE(space.unmaps.empty()) << "a refused unmap changes nothing";
  EXPECT_EQ(mapper.mappings(), 2u);

  EXPECT_EQ(mapper.unmap(Map_kind::ns, virt, 0x90000010, true), 0);
  EXPECT_EQ(mapper.unmap(Map_kind::ns, virt, 0x90000010, true), -L4_EINVAL);  // once only
  EXPECT_EQ(mapper.unmap(Map_kind::s, svirt, 0, false), 0);
  EXPECT_EQ(space.unmaps.size(), 3u);  // two pages, one page
  expect_clean();
}

TEST_F(Mapper_test, ConcurrentMapsAndUnmapsKeepTheTableConsistent) {
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        uint64_t phys = 0x90000000 + uint64_t(t) * 0x1000000 + uint64_t(i) * 0x3000 + 8;
        uint64_t v = 0;
        if (mapper.map(t % 2 ? Map_kind::ns : Map_kind::s, phys, 0x1800, 5, &v) != 0 ||
            mapper.unmap(t % 2 ? Map_kind::ns : Map_kind::s, v, phys, true) != 0)
          ++failures;
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  expect_clean();
}

}  // namespace
