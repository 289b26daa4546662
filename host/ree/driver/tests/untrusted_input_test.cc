#include "untrusted_input.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ree_driver::testing {
namespace {

// A deterministic stream of inputs biased towards the values that matter
// (sentinels, small sizes, indices around the capacity).
std::vector<uint8_t> random_input(std::mt19937_64 &rng, size_t max) {
  std::vector<uint8_t> v(rng() % max);
  for (size_t i = 0; i < v.size(); ++i) {
    switch (rng() % 4) {
      case 0:
        v[i] = 0xff;
        break;
      case 1:
        v[i] = static_cast<uint8_t>(rng() % 12);
        break;
      default:
        v[i] = static_cast<uint8_t>(rng());
        break;
    }
  }
  return v;
}

TEST(NwUntrustedInput, RandomAnswersNeverEscapeTheCallersBuffers) {
  // The fixed seed makes a reported iteration repeatable, but the generator runs on between
  // inputs, so it has to be replayed from the start.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 20000; ++i) {
    const auto in = random_input(rng, 200);
    const std::string broke = exercise_answered_record(in);
    ASSERT_EQ(broke, "") << "iteration " << i;
  }
}

TEST(NwUntrustedInput, RandomOutRingContentKeepsTheConsumerInside) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 5000; ++i) {
    const auto in = random_input(rng, 400);
    const std::string broke = exercise_out_ring(in);
    ASSERT_EQ(broke, "") << "iteration " << i;
  }
}

}  // namespace
}  // namespace ree_driver::testing
