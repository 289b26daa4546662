/*
 * Exercises Region_list through its public calls, with a fresh list in each test. Expected values
 * are exact addresses and error codes, so the order of the checks inside the list matters as well
 * as their outcome. Several tests build on their earlier steps: a region or area added first is
 * what later calls collide with, search around or find.
 */
#include <host_rm/region_list.h>

#include <gtest/gtest.h>

namespace host::rm {
namespace {

// These bounds limit only searches outside areas; add_region and add_area do not compare against
// them.
constexpr uint64_t kLo = 0x10000000, kHi = 0x20000000;

Region region(uint64_t start, uint64_t size, bool in_area = false) {
  Region r;
  r.start = start;
  r.size = size;
  r.in_area = in_area;
  return r;
}

// In the last two cases the end wraps to 0 and to 0x1000, both below the start.
TEST(RegionList, RejectsRangesThatAreEmptyUnalignedOrWrap) {
  struct Case {
    uint64_t start, size;
  } cases[] = {{0x1000, 0},
               {0x1001, 0x1000},
               {0x1000, 0x800},
               {~uint64_t{0} & ~0xfffull, 0x1000},
               {0xfffffffffffff000ull, 0x2000}};
  Region_list l(kLo, kHi);
  for (auto c : cases) {
    EXPECT_EQ(l.add_region(region(c.start, c.size)), -L4_EINVAL) << std::hex << c.start << "+" << c.size;
    EXPECT_EQ(l.add_area(Area{c.start, c.size, 0}), -L4_EINVAL) << std::hex << c.start << "+" << c.size;
  }
  EXPECT_EQ(l.regions(), 0u);
}

// Ends are exclusive, so ranges that merely touch are accepted. The refused cases leave the list
// unchanged, which is why the count ends at three: the first region and its two neighbours.
TEST(RegionList, RegionsNeverOverlap) {
  Region_list l(kLo, kHi);
  ASSERT_EQ(l.add_region(region(0x10002000, 0x2000)), 0);
  struct Case {
    uint64_t start, size;
    long want;
  } cases[] = {
      {0x10001000, 0x2000, -L4_EEXIST},   // ends inside
      {0x10003000, 0x1000, -L4_EEXIST},   // inside
      {0x10000000, 0x10000, -L4_EEXIST},  // covers
      {0x10001000, 0x1000, 0},            // touches below
      {0x10004000, 0x1000, 0},            // touches above
  };
  for (auto c : cases)
    EXPECT_EQ(l.add_region(region(c.start, c.size)), c.want) << std::hex << c.start;
  EXPECT_EQ(l.regions(), 3u);
}

// The area ends at 0x10020000. The region at 0x1001f000 would end at 0x10021000, and the one at
// 0x10020000 starts just behind the area; both give -L4_ENOENT, as the area lookup comes before
// the overlap check.
TEST(RegionList, AreasHoldOnlyInAreaRegions) {
  Region_list l(kLo, kHi);
  ASSERT_EQ(l.add_area(Area{0x10010000, 0x10000, 0}), 0);
  EXPECT_EQ(l.add_region(region(0x10010000, 0x1000)), -L4_EEXIST) << "plain region into an area";
  EXPECT_EQ(l.add_region(region(0x1001f000, 0x2000, true)), -L4_ENOENT) << "in-area region sticking out";
  EXPECT_EQ(l.add_region(region(0x10020000, 0x1000, true)), -L4_ENOENT) << "in-area region without area";
  EXPECT_EQ(l.add_region(region(0x10011000, 0x1000, true)), 0);
  EXPECT_EQ(l.add_area(Area{0x10011000, 0x1000, 0}), -L4_EEXIST) << "area over a region";
  EXPECT_EQ(l.add_area(Area{0x10018000, 0x10000, 0}), -L4_EEXIST) << "areas overlapping";
  // Freeing the area keeps its region.
  EXPECT_EQ(l.remove_area(0x10011000), -L4_ENOENT) << "not an area start";
  EXPECT_EQ(l.remove_area(0x10010000), 0);
  ASSERT_NE(l.find(0x10011800), nullptr);
  EXPECT_EQ(l.find(0x10011800)->start, 0x10011000u);
}

TEST(RegionList, SearchSkipsRegionsAndAreasAndKeepsAlignment) {
  Region_list l(kLo, kHi);
  ASSERT_EQ(l.add_region(region(kLo, 0x3000)), 0);
  ASSERT_EQ(l.add_area(Area{kLo + 0x10000, 0x10000, 0}), 0);
  uint64_t at = 0;
  ASSERT_EQ(l.find_free(0x1000, 12, kLo, false, &at), 0);
  EXPECT_EQ(at, kLo + 0x3000);
  // The region pushes the candidate from kLo to kLo + 0x3000, which aligns up to kLo + 0x10000.
  // That is the area's start, so the next candidate is the area's end.
  ASSERT_EQ(l.find_free(0x10000, 16, kLo, false, &at), 0);
  EXPECT_EQ(at, kLo + 0x20000) << "the aligned gap below the area is too small";
  ASSERT_EQ(l.find_free(0x2000, 12, kLo + 0x10000, true, &at), 0);
  EXPECT_EQ(at, kLo + 0x10000) << "inside the area";
  ASSERT_EQ(l.add_region(region(at, 0x2000, true)), 0);
  // The same hint now meets the region just added and moves on to its end, still within the area.
  ASSERT_EQ(l.find_free(0x2000, 12, kLo + 0x10000, true, &at), 0);
  EXPECT_EQ(at, kLo + 0x12000);
  EXPECT_EQ(l.find_free(0x20000, 12, kLo + 0x10000, true, &at), -L4_ENOMEM) << "larger than the area";
  EXPECT_EQ(l.find_free(0x1000, 12, kLo + 0x30000, true, &at), -L4_ENOENT) << "no area at the hint";
}

TEST(RegionList, SearchFailsWhenFullAndRefusesBadArguments) {
  Region_list l(kLo, kLo + 0x4000);
  uint64_t at = 0;
  EXPECT_EQ(l.find_free(0x5000, 12, kLo, false, &at), -L4_ENOMEM);
  EXPECT_EQ(l.find_free(0x1000, 11, kLo, false, &at), -L4_EINVAL);
  EXPECT_EQ(l.find_free(0x1001, 12, kLo, false, &at), -L4_EINVAL);
  EXPECT_EQ(l.find_free(0, 12, kLo, false, &at), -L4_EINVAL);
  // Rounding this hint up to a page would pass 2^64, so the search fails before comparing it with
  // the bounds.
  EXPECT_EQ(l.find_free(0x1000, 12, ~uint64_t{0} - 0x10, false, &at), -L4_ENOMEM) << "hint near the top";
  // Hint 0 lies below the range and is raised to kLo, and a region filling the range exactly is
  // allowed.
  ASSERT_EQ(l.find_free(0x4000, 12, 0, false, &at), 0);
  ASSERT_EQ(l.add_region(region(at, 0x4000)), 0);
  // The candidate lands on the upper bound itself, where no bytes are left.
  EXPECT_EQ(l.find_free(0x1000, 12, kLo, false, &at), -L4_ENOMEM);
}

// The region covers 0x10004000 up to, but not including, 0x10007000, so 0x10006fff is the last
// address that removes it and the returned copy still carries its offset.
TEST(RegionList, RemoveAndFindByInnerAddress) {
  Region_list l(kLo, kHi);
  Region r = region(0x10004000, 0x3000);
  r.offset = 0x1000;
  ASSERT_EQ(l.add_region(r), 0);
  EXPECT_EQ(l.find(0x10003fff), nullptr);
  ASSERT_NE(l.find(0x10003000, 0x2000), nullptr) << "a range that overlaps the region";
  EXPECT_EQ(l.find(0x10007000), nullptr);
  EXPECT_FALSE(l.remove_region(0x10007000).has_value());
  auto got = l.remove_region(0x10006fff);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->start, 0x10004000u);
  EXPECT_EQ(got->offset, 0x1000u);
  EXPECT_EQ(l.regions(), 0u);
}

// Regions go in with the higher address first, so index 0 shows that order comes from the address
// and not from insertion.
TEST(RegionList, IndexWalksInAddressOrder) {
  Region_list l(kLo, kHi);
  ASSERT_EQ(l.add_region(region(0x10009000, 0x1000)), 0);
  ASSERT_EQ(l.add_region(region(0x10001000, 0x1000)), 0);
  ASSERT_EQ(l.add_area(Area{0x10020000, 0x1000, 0}), 0);
  ASSERT_NE(l.region_at(0), nullptr);
  EXPECT_EQ(l.region_at(0)->start, 0x10001000u);
  EXPECT_EQ(l.region_at(1)->start, 0x10009000u);
  EXPECT_EQ(l.region_at(2), nullptr);
  ASSERT_NE(l.area_at(0), nullptr);
  EXPECT_EQ(l.area_at(1), nullptr);
}

}  // namespace
}  // namespace host::rm
