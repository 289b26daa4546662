/*
 * Checks the conversions between a TEE_UUID and its text forms, and the equality test on the
 * struct. One constant, kUuid, runs through the tests: it is printed as plain hex and as a dashed
 * string, read back, and compared with altered copies. Its bytes all differ, so a swapped or
 * dropped field shows up in the text.
 */
#include <tee_uuid.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const TEE_UUID kUuid = {0x0a1b2c3d, 0x4e5f, 0x6789, {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}};

TEST(TeeUuid, HexFormIs32LowerCaseDigitsInFieldOrder) {
  EXPECT_STREQ(zor::uuid_hex(kUuid).data(), "0a1b2c3d4e5f6789abcdef0123456789");
  // Fields are numbers, not bytes: native byte order does not show.
  TEE_UUID small = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x80}};
  EXPECT_STREQ(zor::uuid_hex(small).data(), "00000001000200030000000000000080");
}

TEST(TeeUuid, DashedFormIsUpperCase8_4_4_4_12) {
  EXPECT_STREQ(zor::uuid_dashed_upper(kUuid).data(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
  // All-ones fields fill their columns exactly, so a sign-extended or over-wide field would
  // lengthen the string.
  TEE_UUID max = {0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  EXPECT_STREQ(zor::uuid_dashed_upper(max).data(), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(TeeUuid, HexFormReadsBack) {
  auto u = zor::uuid_from_hex(zor::uuid_hex(kUuid).data());
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(zor::uuid_equal(*u, kUuid));
  // The parser takes upper-case digits too, although uuid_hex writes lower case.
  auto upper = zor::uuid_from_hex("0A1B2C3D4E5F6789ABCDEF0123456789");
  ASSERT_TRUE(upper.has_value());
  EXPECT_TRUE(zor::uuid_equal(*upper, kUuid));
}

TEST(TeeUuid, HexFormRefusesAnythingElse) {
  for (const char *bad : {"", "0a1b2c3d4e5f6789abcdef012345678",   // 31
                          "0a1b2c3d4e5f6789abcdef01234567890",     // 33
                          "0a1b2c3d-4e5f-6789-abcd-ef0123456789",  // dashed
                          "0a1b2c3d4e5f6789abcdef012345678g",      // non-hex last
                          "+a1b2c3d4e5f6789abcdef0123456789"}) {
    EXPECT_FALSE(zor::uuid_from_hex(bad).has_value()) << '"' << bad << '"';
  }
  // An embedded NUL is no hex digit either.
  EXPECT_FALSE(zor::uuid_from_hex(std::string("0a1b2c3d4e5f6789abcdef01234567\0"
                                              "9",
                                              32))
                   .has_value());
}

TEST(TeeUuid, EqualityComparesAll16Bytes) {
  for (std::size_t i = 0; i < sizeof(TEE_UUID); ++i) {
    TEE_UUID other = kUuid;
    // Flipping the lowest bit of one byte at a time proves that no byte is skipped; the fields (4
    // + 2 + 2 + 8) fill the struct without padding.
    reinterpret_cast<unsigned char *>(&other)[i] ^= 1;
    EXPECT_FALSE(zor::uuid_equal(other, kUuid)) << "byte " << i;
  }
  // The right side is a copy, so equality cannot come from comparing addresses.
  EXPECT_TRUE(zor::uuid_equal(kUuid, TEE_UUID(kUuid)));
}

}  // namespace
