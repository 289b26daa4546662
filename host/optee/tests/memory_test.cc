// liboptee's access-rights check against the task's mappings, and the
// constant-time compare.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <utee_syscalls.h>

#include "maps.h"

namespace {

constexpr uint32_t kRW = UTEE_MEMORY_ACCESS_READ | UTEE_MEMORY_ACCESS_WRITE;

TEST(Access_rights, own_stack_heap_and_data_pass) {
  char stack[64];
  std::vector<char> heap(100000);
  static char data[32];
  EXPECT_EQ(utee_check_access_rights(kRW, stack, sizeof stack), UTEE_SUCCESS);
  EXPECT_EQ(utee_check_access_rights(kRW | UTEE_MEMORY_ACCESS_ANY_OWNER, heap.data(), heap.size()),
            UTEE_SUCCESS);
  EXPECT_EQ(utee_check_access_rights(kRW, data, sizeof data), UTEE_SUCCESS);
  // Length zero passes even with a null pointer; the same pointer with length 8 is refused in the
  // next test.
  EXPECT_EQ(utee_check_access_rights(kRW, nullptr, 0), UTEE_SUCCESS) << "an empty range";
}

TEST(Access_rights, read_only_unmapped_and_wrapping_ranges_fail) {
  // Three pages are mapped, then changed to read-write, read-only and unmapped, so each range
  // below can cross exactly the border it is about.
  const long page = sysconf(_SC_PAGESIZE);
  void *p = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto *b = static_cast<char *>(p);
  ASSERT_EQ(mprotect(b + page, page, PROT_READ), 0);
  ASSERT_EQ(munmap(b + 2 * page, page), 0);

  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_READ, b + page, page), UTEE_SUCCESS);
  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_WRITE, b + page, page), UTEE_ERROR_ACCESS_DENIED);
  // Only the last byte lies in the read-only page, which is enough to refuse the whole range.
  EXPECT_EQ(utee_check_access_rights(kRW, b, page + 1), UTEE_ERROR_ACCESS_DENIED) << "runs into read-only";
  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_READ, b, 2 * page), UTEE_SUCCESS);
  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_READ, b + page, page + 1), UTEE_ERROR_ACCESS_DENIED)
      << "runs into the hole";
  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_READ, nullptr, 8), UTEE_ERROR_ACCESS_DENIED);
  // Starts 4 below the highest address, so start + 8 wraps round to 3; a check that compares only
  // the wrapped end could take the range for a short one.
  EXPECT_EQ(utee_check_access_rights(UTEE_MEMORY_ACCESS_READ, reinterpret_cast<void *>(~uintptr_t(0) - 4), 8),
            UTEE_ERROR_ACCESS_DENIED);
  // The third page is already gone, so two remain to unmap.
  munmap(b, 2 * page);
}

TEST(Access_rights, range_walk_over_adjacent_mappings) {
  using optee::Mapping;
  const std::vector<Mapping> maps = {
      {0x1000, 0x2000, true, true}, {0x2000, 0x3000, true, false}, {0x4000, 0x5000, true, true}};
  // Feeds the mappings in order and returns false when they run out. The index starts at 0 on each
  // call, and the addresses are only compared, never read.
  auto walk = [&](uintptr_t s, uintptr_t e, bool r, bool w) {
    size_t i = 0;
    return optee::range_has_rights(s, e, r, w, [&](Mapping &m) {
      if (i == maps.size()) return false;
      m = maps[i++];
      return true;
    });
  };
  // Spans two adjacent mappings that both allow reading; the next line asks for writing too and
  // fails on the second one.
  EXPECT_TRUE(walk(0x1800, 0x2800, true, false));
  EXPECT_FALSE(walk(0x1800, 0x2800, true, true));
  EXPECT_FALSE(walk(0x2800, 0x4800, true, false)) << "hole at 0x3000";
  EXPECT_TRUE(walk(0x4000, 0x5000, true, true));
  // Ends are exclusive: 0x5000 passes above, and 0x5001 needs one byte more than is mapped.
  EXPECT_FALSE(walk(0x4800, 0x5001, true, false)) << "past the last mapping";
  EXPECT_FALSE(walk(0x0800, 0x1800, true, false)) << "starts before the first";
}

TEST(Consttime_memcmp, gives_the_sign_of_the_first_difference) {
  const unsigned char a[] = {1, 2, 3, 4}, b[] = {1, 2, 9, 0}, c[] = {1, 2, 3, 4};
  EXPECT_EQ(consttime_memcmp(a, c, 4), 0);
  // The third bytes decide, 3 against 9, although the fourth, 4 against 0, would give the opposite
  // sign.
  EXPECT_LT(consttime_memcmp(a, b, 4), 0);
  EXPECT_GT(consttime_memcmp(b, a, 4), 0);
  EXPECT_EQ(consttime_memcmp(a, b, 2), 0);
  EXPECT_EQ(consttime_memcmp(a, b, 0), 0);
}

}  // namespace
