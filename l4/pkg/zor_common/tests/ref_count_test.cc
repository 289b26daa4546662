#include "toolbox/ref_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RefCount, LastPutIsReportedOnceAndZeroIsNeverRevived) {
  ToolBox::Ref_count r;
  EXPECT_TRUE(r.try_get());
  EXPECT_EQ(r.count(), 2u);
  EXPECT_FALSE(r.put());
  EXPECT_TRUE(r.put()) << "the last reference";
  EXPECT_FALSE(r.try_get()) << "a count at 0 is dying";
  EXPECT_EQ(r.count(), 0u);
}

// Lookups racing with the last put: each either gets a reference before
// the count reaches 0 (and its own put then may be the last) or is refused;
// exactly one put ever reports the last reference.
TEST(RefCount, ConcurrentLookupsAndPutsHaveExactlyOneLast) {
  for (int round = 0; round < 200; ++round) {
    ToolBox::Ref_count r;
    std::atomic<int> lasts{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        if (r.try_get() && r.put()) ++lasts;
      });
    if (r.put()) ++lasts;
    for (auto &t : ts)
      t.join();
    ASSERT_EQ(lasts.load(), 1) << "round " << round;
    ASSERT_EQ(r.count(), 0u);
  }
}

}  // namespace
