// Memory functions: the access-rights rules, compares and the heap hints.
#include <cstdint>
#include <cstring>

#include "fakes.h"

namespace gp_test {
namespace {

using Memory_test = Gp_test;

TEST_F(Memory_test, access_rights_refuse_a_range_past_the_top_without_asking_the_platform) {
  // With 64-bit addresses this is 2^64 - 4096. Adding 8192 wraps round to 4096, while adding 4096
  // gives exactly 2^64, so the last byte of that range is still the highest address.
  const uintptr_t top_page = ~uintptr_t(0) - 4095;  // 4096 bytes below the top
  void *b = reinterpret_cast<void *>(top_page);
  EXPECT_EQ(TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_READ, b, 8192), TEE_ERROR_ACCESS_DENIED);
  // A count of zero shows that the library refused the range by its own arithmetic, before any
  // platform call.
  EXPECT_EQ(utee_scripted::count("check_access_rights"), 0u);
  // Ending exactly at the top passes the overflow rule; the mapping is the
  // platform's to judge.
  EXPECT_EQ(TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_READ, b, 4096), TEE_SUCCESS);
  const utee_scripted::Call c = utee_scripted::last("check_access_rights");
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_EQ(c.args[0], TEE_MEMORY_ACCESS_READ);
  EXPECT_EQ(c.args[1], top_page);
  EXPECT_EQ(c.args[2], 4096u);
}

TEST_F(Memory_test, access_rights_follow_the_platforms_mapping_check) {
  char buf[16];
  utee_scripted::script().check_access_rights = [](uint32_t, const void *, size_t) {
    return UTEE_ERROR_ACCESS_DENIED;
  };
  EXPECT_EQ(TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_WRITE, buf, sizeof buf), TEE_ERROR_ACCESS_DENIED);
  // A second, unrelated error tells a fixed mapping to access denied from a result that is merely
  // passed on.
  utee_scripted::script().check_access_rights = [](uint32_t, const void *, size_t) {
    return UTEE_ERROR_GENERIC;
  };
  EXPECT_EQ(TEE_CheckMemoryAccessRights(TEE_MEMORY_ACCESS_WRITE, buf, sizeof buf), TEE_ERROR_ACCESS_DENIED)
      << "any refusal of the platform is a denial";
}

TEST_F(Memory_test, malloc_knows_zero_fill_and_no_fill_and_nothing_else) {
  // Neither hint is one of the two accepted values, so the answer is null and not a panic.
  EXPECT_EQ(TEE_Malloc(16, 1), nullptr);
  EXPECT_EQ(TEE_Malloc(16, 0x40000000), nullptr);
  auto *z = static_cast<unsigned char *>(TEE_Malloc(16, TEE_MALLOC_FILL_ZERO));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(z[i], 0);
  TEE_Free(z);
  void *n = TEE_Malloc(64, TEE_MALLOC_NO_FILL);
  EXPECT_NE(n, nullptr);
  TEE_Free(n);
  // Freeing null must simply return; a panic here would fail the test.
  TEE_Free(nullptr);
}

TEST_F(Memory_test, realloc_of_null_is_a_zero_filled_block) {
  auto *p = static_cast<unsigned char *>(TEE_Realloc(nullptr, 32));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(p[i], 0);
  // The 7s replace the zeros, so the check of byte 31, the last old byte, can tell kept contents
  // from a fresh zero-filled block.
  std::memset(p, 7, 32);
  p = static_cast<unsigned char *>(TEE_Realloc(p, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[31], 7) << "the old contents stay";
  TEE_Free(p);
}

TEST_F(Memory_test, compare_is_the_platforms_constant_time_compare) {
  const char a[] = "abcd", b[] = "abce";
  // The strings differ only in the fourth byte, so length 4 gives a negative result and length 3
  // gives equality.
  EXPECT_LT(TEE_MemCompare(a, b, 4), 0);
  EXPECT_EQ(TEE_MemCompare(a, b, 3), 0);
  EXPECT_EQ(utee_scripted::count("consttime_memcmp"), 2u);
}

TEST_F(Memory_test, move_and_fill) {
  char buf[8] = "abcdefg";
  // Source bytes 0 to 3 and destination bytes 1 to 4 overlap. A plain forward copy would spread
  // the first letter and give "aaaaafg".
  EXPECT_EQ(TEE_MemMove(buf + 1, buf, 4), buf + 1);
  EXPECT_EQ(std::string(buf, 7), "aabcdfg");
  // 0x141 cut to a byte is 0x41, the letter A.
  EXPECT_EQ(TEE_MemFill(buf, 0x141, 3), buf);
  EXPECT_EQ(std::string(buf, 7), "AAAcdfg") << "the low byte of x";
}

TEST_F(Memory_test, panic_hands_its_code_to_the_platform) {
  EXPECT_PANIC(TEE_Panic(0x1234), 0x1234);
}

}  // namespace
}  // namespace gp_test
