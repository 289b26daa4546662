#include <host_memory/page_pool.h>

#include <gtest/gtest.h>

#include <thread>

namespace host::memory {
namespace {

constexpr uint64_t kPage = 4096;

uint64_t total(const std::vector<Extent> &v) {
  uint64_t n = 0;
  for (auto &e : v)
    n += e.size;
  return n;
}

TEST(PagePool, RoundsToPagesAndKeepsOneExtentWhenItCan) {
  Page_pool p;
  p.add(0x100000, 64 * kPage);
  auto e = p.alloc(1, false);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].size, kPage);
  // One byte over five pages takes a sixth; with the page in e that leaves 64 - 7 = 57 pages.
  auto f = p.alloc(5 * kPage + 1, false);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].size, 6 * kPage);
  EXPECT_EQ(p.free_bytes(), 57 * kPage);
  p.free(e);
  p.free(f);
  EXPECT_EQ(p.free_bytes(), 64 * kPage);
  EXPECT_TRUE(p.is_free(0x100000, 64 * kPage)) << "coalesced again";
}

TEST(PagePool, ContiguousHonoursAlignmentAndFragmentsOtherwise) {
  Page_pool p;
  p.add(0x1000, 8 * kPage);    // unaligned island
  p.add(0x40000, 16 * kPage);  // 256 KiB aligned
  // Order 18 asks for 256 KiB alignment. The first range has enough pages, but no such boundary
  // lies in it.
  auto c = p.alloc(4 * kPage, true, 18);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].ram, 0x40000u);
  // 8 + 12 = 20 pages are free, but the longest run is 12.
  EXPECT_TRUE(p.alloc(16 * kPage, true).empty()) << "no 16 free pages in a row any more";
  auto frag = p.alloc(16 * kPage, false);
  EXPECT_GE(frag.size(), 2u);
  EXPECT_EQ(total(frag), 16 * kPage);
  EXPECT_EQ(p.free_bytes(), 4 * kPage);
  EXPECT_TRUE(p.alloc(5 * kPage, false).empty()) << "more than is free";
  EXPECT_TRUE(p.alloc(0, false).empty());
  // Adding 4095 to ~0ull wraps to 4094, which rounds down to 0 pages.
  EXPECT_TRUE(p.alloc(~0ull, false).empty()) << "a size that wraps when rounded";
}

TEST(PagePool, ConcurrentAllocationsNeverOverlap) {
  Page_pool p;
  p.add(0, 4096 * kPage);
  std::vector<std::vector<Extent>> got(4);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto e = p.alloc(kPage * uint64_t(1 + i % 3), false);
        if (i % 2) {
          p.free(e);
        } else {
          got[size_t(t)].insert(got[size_t(t)].end(), e.begin(), e.end());
        }
      }
    });
  for (auto &t : ts)
    t.join();
  std::vector<Extent> all;
  for (auto &v : got)
    all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end(), [](const Extent &a, const Extent &b) { return a.ram < b.ram; });
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_LE(all[i - 1].ram + all[i - 1].size, all[i].ram);
  for (auto &v : got)
    p.free(v);
  EXPECT_EQ(p.free_bytes(), 4096 * kPage);
}

TEST(PagePool, LargeAllocationsPreferTheirNaturalAlignment) {
  Page_pool p;
  p.add(0x1000, 16u << 20);  // starts one page past a 2 MiB boundary
  // Small ones take the first free pages.
  auto small = p.alloc(kPage, false);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].ram, 0x1000u);
  // 1.5 MiB lands on a 2 MiB boundary, 100 KiB on a 128 KiB one.
  auto big = p.alloc(0x180000, false);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].ram % (2u << 20), 0u);
  auto mid = p.alloc(100 * 1024, false);
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].ram % (128u << 10), 0u);
  // The pages skipped over stay free for others.
  auto rest = p.alloc(kPage, false);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].ram, 0x2000u);
}

TEST(PagePool, LargeAllocationFallsBackWhenNoAlignedRangeIsFree) {
  Page_pool p;
  // The only 1 MiB boundary inside is 0x100000, with just 0x11000 bytes after it. The request fits
  // only from the unaligned start.
  p.add(0x1000, 0x110000);  // too small for an aligned 1 MiB
  auto e = p.alloc(1u << 20, false);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ram, 0x1000u);
}

}  // namespace
}  // namespace host::memory
