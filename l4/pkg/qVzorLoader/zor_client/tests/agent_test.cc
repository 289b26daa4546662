// The agent's user count: references, deletion at 0, never revived, the
// keep-alive reference given up once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_ta.h"

namespace zor_test {
namespace {

TEST(ZorAgent, LastPutDeletes) {
  std::atomic<int> destroyed{0};
  auto *a = new Test_agent(false, &destroyed);
  a->get();
  a->get();
  EXPECT_EQ(a->users(), 2u);
  a->put();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a->users(), 1u);
  a->put();
  // The counter lives in the test, not in the agent, so it can still be read after the delete.
  EXPECT_EQ(destroyed, 1);
}

TEST(ZorAgent, TryGetRefusesAnAgentAtZero) {
  std::atomic<int> destroyed{0};
  auto *a = new Test_agent(false, &destroyed);
  EXPECT_FALSE(a->try_get());  // a fresh agent at 0 is not revived
  EXPECT_EQ(a->users(), 0u);
  a->get();
  EXPECT_TRUE(a->try_get());
  EXPECT_EQ(a->users(), 2u);
  a->put();
  a->put();
  EXPECT_EQ(destroyed, 1);
}

TEST(ZorAgent, KeepAliveIsGivenUpOnce) {
  std::atomic<int> destroyed{0};
  auto *a = new Test_agent(true, &destroyed);
  a->set_users(3);  // a session, a call in progress, the keep-alive reference
  EXPECT_FALSE(a->keep_alive_given_up());
  EXPECT_TRUE(a->give_up_keep_alive());
  EXPECT_EQ(a->users(), 2u);
  EXPECT_TRUE(a->keep_alive_given_up());
  EXPECT_FALSE(a->give_up_keep_alive());
  // The refused second call takes nothing: the count went 3 to 2 and stays there, which leaves
  // exactly two puts to reach 0.
  EXPECT_EQ(a->users(), 2u);
  a->put();
  a->put();
  EXPECT_EQ(destroyed, 1);
}

TEST(ZorAgent, KeepAliveGivenUpAsTheLastReferenceDeletes) {
  std::atomic<int> destroyed{0};
  auto *a = new Test_agent(true, &destroyed);
  a->get();
  // The count goes from 1 to 0 inside this call, so the agent is already deleted when true comes
  // back and must not be used again.
  EXPECT_TRUE(a->give_up_keep_alive());
  EXPECT_EQ(destroyed, 1);
}

TEST(ZorAgent, BaseShouldKeepAliveAnswersFalse) {
  // An agent on the stack works here because its count stays at 0; a put() from 1 would run delete
  // on it.
  ZorMgmt::Zor_agent a;
  EXPECT_FALSE(a.should_keep_alive());
  EXPECT_FALSE(a.target_gone());
  EXPECT_EQ(a.buffer(), nullptr);
  EXPECT_FALSE(a.gate().is_valid());
}

TEST(ZorAgent, ConcurrentGetAndPutDeleteExactlyOnce) {
  Watchdog w;
  std::atomic<int> destroyed{0};
  auto *a = new Test_agent(false, &destroyed);
  a->get();  // the creator's reference
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([a] {
      for (int k = 0; k < 1000; ++k) {
        ASSERT_TRUE(a->try_get());
        a->put();
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a->users(), 1u);
  a->put();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace zor_test
