// The region allocator: placement from the top and from the bottom, fixed
// reservations, lookup and release.
#include <tee/region_allocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace sst {
namespace {

// Equal to 9 * 256: aligned to a granule but not zero, so an offset mistaken for an address shows
// up.
constexpr std::uint64_t kLo = 2304;
// Matches the shift of 8 that make passes to the pool.
constexpr std::uint64_t kG = 256;

class Pool : public ::testing::Test {
 protected:
  // A failed ASSERT returns only from this helper, not from the test that called it.
  void make(std::uint64_t granules, std::uint32_t flags) {
    ASSERT_TRUE(tee_mm_create_pool(&pool_, kLo, kLo + granules * kG, 8, flags));
  }
  // Runs also after tests that destroyed the pool themselves, so destroying a pool twice has to be
  // harmless.
  void TearDown() override { tee_mm_destroy_pool(&pool_); }
  // Region start addresses in list order.
  std::vector<std::uint64_t> regions() const {
    std::vector<std::uint64_t> v;
    // The first entry is the list's own head and not an allocation, so the walk starts behind it.
    // A destroyed pool has no head and gives an empty list.
    for (tee_mm_entry *e = pool_.entry ? pool_.entry->next : nullptr; e; e = e->next)
      v.push_back(tee_mm_entry_addr(e));
    return v;
  }
  tee_mm_pool pool_{};
};

TEST_F(Pool, top_down_allocations_fill_from_the_top_and_reuse_a_freed_top_granule) {
  make(10, kMmFlagTopDown);
  tee_mm_entry *a = tee_mm_alloc(&pool_, 256);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(a), kLo + 9 * kG);
  tee_mm_entry *b = tee_mm_alloc(&pool_, 512);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(b), kLo + 7 * kG);
  // Granule 9 becomes free again above b, which holds 7 and 8. The next single granule must go
  // there and not to 6, and its entry must come before b in the list.
  tee_mm_free(a);
  tee_mm_entry *c = tee_mm_alloc(&pool_, 256);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(c), kLo + 9 * kG);
  EXPECT_EQ(regions(), (std::vector<std::uint64_t>{kLo + 9 * kG, kLo + 7 * kG}));
}

TEST_F(Pool, sizes_round_up_to_whole_granules) {
  make(10, kMmFlagTopDown);
  struct Case {
    std::uint64_t bytes;
    std::uint32_t granules;
  } const cases[] = {{1, 1}, {256, 1}, {257, 2}, {512, 2}, {513, 3}};
  for (const Case &c : cases) {
    tee_mm_entry *e = tee_mm_alloc(&pool_, c.bytes);
    ASSERT_NE(e, nullptr) << c.bytes;
    // The entry's size counts granules, not bytes: 257 bytes need 2 and 513 need 3.
    EXPECT_EQ(e->size, c.granules) << c.bytes;
    tee_mm_free(e);
  }
}

TEST_F(Pool, an_allocation_larger_than_every_gap_fails_and_changes_nothing) {
  make(10, kMmFlagTopDown);
  ASSERT_NE(tee_mm_alloc2(&pool_, kLo + 5 * kG, kG), nullptr);  // gaps of 4 and 5 granules
  std::vector<std::uint64_t> const before = regions();
  // Nine granules are free in total, but no six of them are adjacent.
  EXPECT_EQ(tee_mm_alloc(&pool_, 6 * kG), nullptr);
  EXPECT_EQ(regions(), before);
  tee_mm_entry *low = tee_mm_alloc(&pool_, 5 * kG);  // only the bottom gap holds it
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(low), kLo);
  EXPECT_NE(tee_mm_alloc(&pool_, 4 * kG), nullptr);  // the top gap
  EXPECT_EQ(tee_mm_alloc(&pool_, 1), nullptr);       // full
}

TEST_F(Pool, fixed_reservations_refuse_overlap_and_fit_directly_beside_a_region) {
  // The list runs downwards in one kind of pool and upwards in the other, so the overlap checks
  // and the insertion are tried in both.
  for (std::uint32_t flags : {kMmFlagTopDown, 0u}) {
    SCOPED_TRACE(flags);
    make(10, flags);
    ASSERT_NE(tee_mm_alloc2(&pool_, kLo + 4 * kG, 2 * kG), nullptr);  // granules 4, 5
    // Every case is refused, so each one meets the same single reservation. In the last, the base
    // is 2^64 - 9 and adding 64 wraps to 55, an end that would look as if it lay below hi.
    struct Case {
      std::uint64_t base, size;
      bool ok;
    } const cases[] = {
        {kLo + 4 * kG, 2 * kG, false},       // the same place
        {kLo + 5 * kG, kG, false},           // inside
        {kLo + 3 * kG, 2 * kG, false},       // overlapping from below
        {kLo + 5 * kG + 1, kG, false},       // overlapping from above (granule 5)
        {kLo + 10 * kG, kG, false},          // beyond hi
        {kLo - 1, kG, false},                // below lo
        {~std::uint64_t{0} - 8, 64, false},  // base + size wraps
    };
    for (const Case &c : cases)
      EXPECT_EQ(tee_mm_alloc2(&pool_, c.base, c.size) != nullptr, c.ok) << c.base << "+" << c.size;
    EXPECT_NE(tee_mm_alloc2(&pool_, kLo + 3 * kG, kG), nullptr);  // directly below
    EXPECT_NE(tee_mm_alloc2(&pool_, kLo + 6 * kG, kG), nullptr);  // directly above
    EXPECT_NE(tee_mm_alloc2(&pool_, kLo + 9 * kG, kG), nullptr);  // the top granule
    EXPECT_NE(tee_mm_alloc2(&pool_, kLo, kG), nullptr);           // the bottom granule
    // The list stays ordered, so first fit still sees every gap.
    std::vector<std::uint64_t> r = regions();
    // Top-down pools list falling addresses, bottom-up pools rising ones. The reservations above
    // were made out of order, so this shows that each was inserted at its place and not just
    // appended.
    for (size_t i = 1; i < r.size(); ++i)
      EXPECT_TRUE(flags ? r[i] < r[i - 1] : r[i] > r[i - 1]) << i;
    // The next pass makes its pool in the same pool_ object.
    tee_mm_destroy_pool(&pool_);
  }
}

TEST_F(Pool, find_names_the_region_that_holds_an_address_and_nothing_for_a_free_granule) {
  make(10, kMmFlagTopDown);
  tee_mm_entry *a = tee_mm_alloc(&pool_, 2 * kG);  // granules 8, 9
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tee_mm_find(&pool_, kLo + 8 * kG), a);
  // The region covers granules 8 and 9, so its last byte still belongs to it, while the byte
  // before granule 8 does not.
  EXPECT_EQ(tee_mm_find(&pool_, kLo + 10 * kG - 1), a);
  EXPECT_EQ(tee_mm_find(&pool_, kLo + 8 * kG - 1), nullptr);
  EXPECT_EQ(tee_mm_find(&pool_, kLo - 1), nullptr);
  EXPECT_EQ(tee_mm_find(&pool_, kLo + 10 * kG), nullptr);  // hi itself
  EXPECT_EQ(tee_mm_find(&pool_, kLo + 100 * kG), nullptr);
}

TEST_F(Pool, find_reaches_granules_beyond_sixteen_bits) {
  // The pool starts at 0, so an address divided by 256 is the granule's number.
  ASSERT_TRUE(tee_mm_create_pool(&pool_, 0, std::uint64_t{70000} * kG, 8, kMmFlagTopDown));
  tee_mm_entry *a = tee_mm_alloc(&pool_, kG);  // granule 69999
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tee_mm_find(&pool_, std::uint64_t{69999} * kG), a);
  // Granule 4463 has the same low 16 bits as 69999. A lookup that cut the number to 16 bits would
  // wrongly find the region here.
  EXPECT_EQ(tee_mm_find(&pool_, std::uint64_t{69999 - 65536} * kG), nullptr);
}

TEST_F(Pool, bottom_up_allocations_fill_from_the_bottom_and_stop_at_hi) {
  make(4, 0);
  tee_mm_entry *a = tee_mm_alloc(&pool_, kG);
  tee_mm_entry *b = tee_mm_alloc(&pool_, 2 * kG);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tee_mm_entry_addr(a), kLo);
  EXPECT_EQ(tee_mm_entry_addr(b), kLo + kG);
  // Granules 0 to 2 are taken, so only granule 3 is left: two do not fit below hi, but one does.
  EXPECT_EQ(tee_mm_alloc(&pool_, 2 * kG), nullptr);
  EXPECT_NE(tee_mm_alloc(&pool_, kG), nullptr);
  // The pool is full at this point, so the next allocation can only succeed in the granule freed
  // here.
  tee_mm_free(a);
  tee_mm_entry *c = tee_mm_alloc(&pool_, kG);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(c), kLo);
}

TEST_F(Pool, destroying_a_pool_releases_its_regions_and_it_can_be_made_again) {
  make(10, kMmFlagTopDown);
  for (int i = 0; i < 5; ++i)
    ASSERT_NE(tee_mm_alloc(&pool_, kG), nullptr);
  tee_mm_destroy_pool(&pool_);
  EXPECT_EQ(pool_.entry, nullptr);
  EXPECT_EQ(tee_mm_alloc(&pool_, kG), nullptr);  // no pool
  make(10, kMmFlagTopDown);
  EXPECT_TRUE(regions().empty());
  // Taking all ten granules at once works only if no region of the earlier pool is left.
  tee_mm_entry *a = tee_mm_alloc(&pool_, 10 * kG);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tee_mm_entry_addr(a), kLo);
}

TEST(Pool_create, bounds_go_to_the_granule_and_huge_or_inverted_ranges_fail) {
  tee_mm_pool p{};
  // The low bound rounds up from 2300 to 2304 and the high bound down from 4871 to 4864, so the
  // pool never reaches outside the range it was given. In a top-down pool the head entry sits at
  // the granule count, here 10.
  ASSERT_TRUE(tee_mm_create_pool(&p, 2300, 2304 + 10 * kG + 7, 8, kMmFlagTopDown));
  EXPECT_EQ(p.lo, 2304u);
  EXPECT_EQ(p.hi, 2304 + 10 * kG);
  EXPECT_EQ(p.entry->offset, 10u);
  tee_mm_destroy_pool(&p);
  EXPECT_FALSE(tee_mm_create_pool(nullptr, 0, kG, 8, 0));
  // A range of 0xFFFFFFFF granules is already too large to be accepted.
  EXPECT_FALSE(tee_mm_create_pool(&p, 0, std::uint64_t{0xFFFFFFFF} << 8, 8, 0));
  EXPECT_FALSE(tee_mm_create_pool(&p, 4 * kG, kG, 8, 0));
  // A shift of 64 is as wide as the address type itself and has to be refused.
  EXPECT_FALSE(tee_mm_create_pool(&p, 0, kG, 64, 0));
}

TEST(Pool_free, null_and_poolless_entries_are_ignored) {
  tee_mm_free(nullptr);
  // Its pool pointer is null, which makes the free a no-op instead of a panic.
  tee_mm_entry loose{};
  tee_mm_free(&loose);
}

TEST(Pool_free_death, an_entry_outside_its_pool_stops_the_server) {
  tee_mm_pool p{};
  ASSERT_TRUE(tee_mm_create_pool(&p, 0, 4 * kG, 8, 0));
  // Names p as its pool but was never linked into p's list.
  tee_mm_entry stray{&p, nullptr, 1, 1};
  // The free runs in a child process, so p is still intact here and can be destroyed normally.
  EXPECT_DEATH(tee_mm_free(&stray), "panic invalid mm_entry");
  tee_mm_destroy_pool(&p);
}

}  // namespace
}  // namespace sst
