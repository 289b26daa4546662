// The capability slot allocator.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "slot_allocator.h"

namespace host_runtime {
namespace {

TEST(SlotAllocator, HandsOutTheLowestFreeSlotUntilExhausted) {
  Slot_allocator a(16, 70);  // not a multiple of the bitmap word
  // Slots are numbered from the base given first, so 70 allocations run from slot 16 to slot 85 in
  // order.
  for (uint64_t i = 0; i < 70; ++i)
    ASSERT_EQ(a.alloc(), l4_cap_from_slot(16 + i)) << i;
  EXPECT_EQ(a.alloc(), L4_INVALID_CAP);
  EXPECT_EQ(a.used(), 70u);
  // Slot 50 is freed before slot 20, yet 20 must come back first: the choice goes by slot number
  // and not by which was freed earliest.
  ASSERT_TRUE(a.free(l4_cap_from_slot(50)));
  ASSERT_TRUE(a.free(l4_cap_from_slot(20)));
  EXPECT_EQ(a.used(), 68u);
  EXPECT_EQ(a.alloc(), l4_cap_from_slot(20));
  EXPECT_EQ(a.alloc(), l4_cap_from_slot(50));
  EXPECT_EQ(a.alloc(), L4_INVALID_CAP);
}

TEST(SlotAllocator, RefusesFreesOfSlotsItDoesNotHold) {
  Slot_allocator a(16, 64);
  // Slot 16 is the only one held, and the range ends at slot 79. The cases take the neighbours 15
  // and 80, a slot never handed out, and the held capability with extra bits, which must not count
  // as the same capability.
  const l4_cap_idx_t c = a.alloc();
  const struct {
    const char *name;
    l4_cap_idx_t cap;
  } cases[] = {
      {"below the range", l4_cap_from_slot(15)},
      {"above the range", l4_cap_from_slot(16 + 64)},
      {"free slot in range", l4_cap_from_slot(17)},
      {"low bits set", c | 0x800},
      {"rights bits set", c | 0x1},
      {"invalid cap", L4_INVALID_CAP},
  };
  for (const auto &k : cases)
    EXPECT_FALSE(a.free(k.cap)) << k.name;
  // None of the refused frees may have touched the count or released slot 16.
  EXPECT_EQ(a.used(), 1u);
  EXPECT_TRUE(a.free(c));
  EXPECT_FALSE(a.free(c)) << "double free";
  EXPECT_EQ(a.used(), 0u);
}

TEST(SlotAllocator, ClampsItsSize) {
  // Zero is raised to one slot and an oversized request is lowered to kMaxSlots; neither makes
  // construction fail.
  Slot_allocator none(16, 0);
  EXPECT_EQ(none.count(), 1u);
  Slot_allocator huge(16, ~0ULL);
  EXPECT_EQ(huge.count(), Slot_allocator::kMaxSlots);
}

TEST(SlotAllocator, ConcurrentUseNeverHandsOutASlotTwice) {
  constexpr unsigned kThreads = 8, kRounds = 2000, kHold = 8;
  // A thread that allocates holds at most 7 slots and the other seven at most 56, together 63 of
  // 64. One slot is therefore free at every request, and an invalid capability means an error.
  Slot_allocator a(16, kThreads * kHold);  // exactly enough
  std::atomic<bool> failed{false};
  // Indexed by slot number, so the first 16 entries stay unused; -1 means that nobody holds the
  // slot.
  std::vector<std::atomic<int>> owner(16 + kThreads * kHold);
  for (auto &o : owner)
    o = -1;
  std::vector<std::thread> ts;
  for (unsigned t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::vector<l4_cap_idx_t> held;
      for (unsigned r = 0; r < kRounds; ++r) {
        while (held.size() < kHold) {
          l4_cap_idx_t c = a.alloc();
          if (l4_is_invalid_cap(c)) {
            failed = true;  // others hold at most their share
            return;
          }
          int expected = -1;
          // The exchange succeeds only if the slot has no owner. Finding another thread's number
          // means that the slot was handed out twice.
          if (!owner[l4_cap_slot(c)].compare_exchange_strong(expected, int(t))) failed = true;
          held.push_back(c);
        }
        for (l4_cap_idx_t c : held) {
          // The owner is cleared before the free. In the other order another thread could get the
          // slot at once and find the old owner still recorded.
          owner[l4_cap_slot(c)] = -1;
          if (!a.free(c)) failed = true;
        }
        held.clear();
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(a.used(), 0u);
}

TEST(SlotAllocator, SlotCountFromTheEnvironment) {
  // Anything that is not a whole number from 1 to 1048576 gives the default of 4096. A value above
  // the limit is not lowered to it: 1048577 gives 4096.
  const struct {
    const char *value;
    uint64_t want;
  } cases[] = {{nullptr, 4096},   {"", 4096},
               {"8", 8},          {"1", 1},
               {"0", 4096},       {"-5", 4096},
               {"12x", 4096},     {"1048576", 1 << 20},
               {"1048577", 4096}, {"99999999999999999999999", 4096}};
  for (const auto &c : cases)
    EXPECT_EQ(configured_slot_count(c.value), c.want) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace host_runtime
