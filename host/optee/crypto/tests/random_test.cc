// The random source and the small helpers every engine uses.
#include <gtest/gtest.h>

#include <set>

#include "hex.h"
#include "optee_crypto/status.h"

namespace optee_crypto {
namespace {

// Covers a single byte, one full 16-byte block, a length that is no multiple of 16, and a larger
// buffer, with four draws each kept in one set.
TEST(Random, FillsEveryLengthAndDoesNotRepeat) {
  std::set<Bytes> seen;
  for (size_t len : {1u, 16u, 33u, 4096u}) {
    for (int i = 0; i < 4; ++i) {
      Bytes b(len, 0);
      ASSERT_EQ(random_bytes(b.data(), b.size()), Status::ok);
      // Four one-byte draws collide by chance in about one run of 43, so only the longer ones must
      // be distinct.
      if (len >= 16) {
        EXPECT_TRUE(seen.insert(b).second) << len;
      }
    }
  }
  // a large buffer is not left with a zero tail (each byte drawn)
  Bytes big(1 << 20, 0);
  ASSERT_EQ(random_bytes(big.data(), big.size()), Status::ok);
  size_t zeros = 0;
  for (size_t i = big.size() - 4096; i < big.size(); ++i)
    zeros += big[i] == 0;
  // 4096 random bytes hold about 16 zeros on average, so 64 is far out of chance's reach, while an
  // unfilled tail would count 4096.
  EXPECT_LT(zeros, 64u);
  EXPECT_EQ(random_bytes(nullptr, 0), Status::ok);
}

TEST(Helpers, CopyOutReportsTheNeededLength) {
  const Bytes data = test::hex("0102030405");
  Bytes out(4);
  size_t len = out.size();
  // len carries the capacity in (4) and the needed length out (5); the second call reuses that 5.
  EXPECT_EQ(copy_out(data, out.data(), &len), Status::short_buffer);
  EXPECT_EQ(len, 5u);
  out.resize(5);
  EXPECT_EQ(copy_out(data, out.data(), &len), Status::ok);
  EXPECT_EQ(out, data);
}

TEST(Helpers, ConstantTimeCompare) {
  const Bytes a = test::hex("00112233"), b = test::hex("00112234");
  EXPECT_TRUE(equal_in_constant_time(a.data(), a.data(), 4));
  EXPECT_FALSE(equal_in_constant_time(a.data(), b.data(), 4));
  // The values differ only in their fourth byte, so a length of 3 must not look at it.
  EXPECT_TRUE(equal_in_constant_time(a.data(), b.data(), 3));
}

TEST(Helpers, SecureWipeClears) {
  uint8_t buf[64];
  std::fill(std::begin(buf), std::end(buf), 0xaa);
  secure_wipe(buf, sizeof buf);
  for (uint8_t v : buf)
    EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace optee_crypto
