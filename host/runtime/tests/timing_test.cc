// Time-out pieces of a sleep and the scaled KIP clock.
#include <gtest/gtest.h>

#include <l4/sys/ipc.h>

#include "kip.h"
#include "sleep.h"

namespace host_runtime {
namespace {

TEST(SleepPieces, CoverTheRequestWithSmallRoundingOnly) {
  const uint64_t max_piece = l4_timeout_us(l4_timeout_rel_us(~0ULL));
  const uint64_t cases[] = {1,       2,         1023,        1024,      1025,          4095,
                            999'999, 1'000'000, 123'456'789, max_piece, max_piece + 1, 3 * max_piece + 12345};
  for (uint64_t us : cases) {
    uint64_t left = us, covered = 0;
    unsigned pieces = 0;
    while (left) {
      uint16_t t = next_sleep_piece(&left);
      ASSERT_NE(t, L4_IPC_TIMEOUT_NEVER_16) << us;  // never an endless wait
      covered += l4_timeout_us(t);
      ASSERT_LT(++pieces, 10u) << us;
    }
    EXPECT_GE(covered, us) << us;
    EXPECT_LE(covered, us + us / 1024 + 1) << us;
  }
}

TEST(SleepPieces, ZeroIsOneZeroTimeout) {
  uint64_t left = 0;
  EXPECT_EQ(next_sleep_piece(&left), L4_IPC_TIMEOUT_0_16);
  EXPECT_EQ(left, 0u);
}

TEST(ScaledClock, FollowsTheScaleFromTheBase) {
  const struct {
    uint64_t now, base, ppm, want;
  } cases[] = {
      {1'000'000'000, 0, 1'000'000, 1'000'000},                // real time
      {3'000'000'000, 1'000'000'000, 10'000'000, 20'000'000},  // ten times faster
      {2'000'000'000, 1'000'000'000, 500'000, 500'000},        // half speed
      {999, 1000, 1'000'000, 0},                               // before the base
      {1999, 1000, 1'000'000, 0},                              // below a microsecond
      {~0ULL, 0, 100'000'000, ~0ULL / 10},                     // no overflow on the way
  };
  for (const auto &c : cases)
    EXPECT_EQ(scaled_clock_us(c.now, c.base, c.ppm), c.want) << c.now << " " << c.ppm;
}

}  // namespace
}  // namespace host_runtime
