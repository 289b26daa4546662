// Random numbers from the operating system, and a failing source.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "random.h"
#include "test_util.h"

namespace {

using namespace qvcrypto_test;

TEST(Random, FillsTheBufferWithFreshBytes) {
  // Zero-filled so that untouched bytes show. The chance of 64 random bytes all being zero, or of
  // two such reads being equal, is negligible.
  Bytes a(64, 0), b(64, 0);
  ASSERT_EQ(qv_pf_cp_rd_random(a.data(), 64), QV_PF_CP_OK);
  ASSERT_EQ(crypto_rng_read(b.data(), 64), CRYPTO_OK);
  EXPECT_NE(a, Bytes(64, 0));
  EXPECT_NE(a, b);
  // Large requests are served whole (the source may answer in parts).
  Bytes big(1 << 20, 0);
  ASSERT_EQ(qv_pf_cp_rd_random(big.data(), static_cast<uint32_t>(big.size())), QV_PF_CP_OK);
  // Looks at the last 64 bytes because a read that stopped early would leave the tail at zero.
  EXPECT_NE(Bytes(big.end() - 64, big.end()), Bytes(64, 0));
  EXPECT_EQ(qv_pf_cp_rd_random(nullptr, 0), QV_PF_CP_OK);
  EXPECT_EQ(crypto_rng_read(nullptr, 16), CRYPTO_ERR_PARAM);
}

// Installs a source for one test and restores the system's afterwards.
class Random_source : public testing::Test {
 protected:
  void use(qvcrypto::Random_source s) { qvcrypto::set_random_source(s); }
  // Runs even when an assertion ends the test early, so a failing source cannot leak into later
  // tests.
  void TearDown() override { qvcrypto::set_random_source(nullptr); }
  // Static because the lambdas passed to use() capture nothing. It outlives a test, so tests that
  // count set it to 0 first.
  static inline int calls = 0;
};

TEST_F(Random_source, FailingSourceGivesAnErrorAndZeroes) {
  use([](void *, size_t, unsigned) -> ssize_t {
    errno = EIO;
    return -1;
  });
  Bytes buf(16, 0xee);
  EXPECT_EQ(qv_pf_cp_rd_random(buf.data(), 16), QV_PF_CP_ERR_FAILED);
  EXPECT_EQ(buf, Bytes(16, 0));
  buf.assign(16, 0xee);
  EXPECT_EQ(crypto_rng_read(buf.data(), 16), CRYPTO_ERR_FAILED);
  EXPECT_EQ(buf, Bytes(16, 0));
}

TEST_F(Random_source, SourceThatStopsHalfWayFailsAndZeroesAll) {
  calls = 0;
  use([](void *p, size_t n, unsigned) -> ssize_t {
    // The first call delivers 8 of the 16 bytes and the second returns 0. Those 8 good bytes must
    // be wiped too.
    if (calls++ > 0) return 0;
    std::memset(p, 0x77, n / 2);
    return static_cast<ssize_t>(n / 2);
  });
  Bytes buf(16, 0xee);
  EXPECT_EQ(qv_pf_cp_rd_random(buf.data(), 16), QV_PF_CP_ERR_FAILED);
  EXPECT_EQ(buf, Bytes(16, 0));
}

TEST_F(Random_source, InterruptionsAndShortAnswersAreRetried) {
  calls = 0;
  use([](void *p, size_t n, unsigned) -> ssize_t {
    // Odd-numbered calls are interrupted and even-numbered ones deliver one byte holding the call
    // number, so five bytes take ten calls and read 2, 4, 6, 8, 10.
    if (calls++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    static_cast<uint8_t *>(p)[0] = static_cast<uint8_t>(calls);
    (void)n;
    return 1;
  });
  Bytes buf(5, 0);
  ASSERT_EQ(crypto_rng_read(buf.data(), 5), CRYPTO_OK);
  EXPECT_EQ(buf, (Bytes{2, 4, 6, 8, 10}));
}

}  // namespace
