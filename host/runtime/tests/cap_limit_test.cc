// The process's allocator takes its size from L4HOST_CAP_SLOTS.
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

#include <l4/re/c/util/cap_alloc.h>

namespace {

// Before main, so before the allocator's first use.
const int g_limit_set = setenv("L4HOST_CAP_SLOTS", "8", 1);

TEST(CapLimit, ExhaustsAtTheConfiguredCountAndReusesFreedSlots) {
  ASSERT_EQ(g_limit_set, 0);
  std::vector<l4_cap_idx_t> caps;
  for (;;) {
    l4_cap_idx_t c = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(c)) break;
    caps.push_back(c);
    ASSERT_LE(caps.size(), 8u);
  }
  EXPECT_EQ(caps.size(), 8u);
  EXPECT_EQ(l4re_util_cap_used(), 8u);
  EXPECT_EQ(l4re_util_cap_alloc(), L4_INVALID_CAP) << "stays exhausted";
  l4re_util_cap_free(caps[3]);
  EXPECT_EQ(l4re_util_cap_alloc(), caps[3]);
  for (l4_cap_idx_t c : caps)
    l4re_util_cap_free(c);
  EXPECT_EQ(l4re_util_cap_used(), 0u);
}

}  // namespace
