// The gateway's binary semaphore and latch under many threads: a release
// and a wait are one protocol, so no release is lost and no thread sees an
// open latch closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "binary_semaphore.h"
#include "semaphore_watch.h"

namespace {

using namespace qvgate;
using namespace std::chrono_literals;

constexpr int kThreads = 8;

TEST(GatewayBinarySemaphore, ManyThreadsTakingTurnsNeverShareIt) {
  Binary_semaphore s(true);
  std::atomic<int> inside{0}, overlaps{0};
  std::atomic<long> turns{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!qvgate_test::acquire_within(s, 10s)) return;  // a lost release: the count below tells
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        inside.fetch_sub(1);
        turns.fetch_add(1);
        s.release();
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(turns.load(), kThreads * 2000L);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(s.try_acquire());  // the last release left it open
  EXPECT_FALSE(s.try_acquire());
}

// A waiter woken by one of many racing releases: every round's releases
// come while the waiter is between its waits, and each round ends with
// the waiter holding one take and the semaphore in one state.
TEST(GatewayBinarySemaphore, RacingReleasesFromManyThreadsWakeTheWaiterEveryRound) {
  constexpr int kRounds = 2000;
  Binary_semaphore s(false);
  std::atomic<int> round{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t)
    releasers.emplace_back([&] {
      int seen = 0;
      while (!stop.load()) {
        int r = round.load();
        if (r == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = r;
        s.release();
      }
    });
  int woken = 0;
  for (int r = 1; r <= kRounds; ++r) {
    round.store(r);  // the releasers fire
    if (!qvgate_test::acquire_within(s, 10s)) break;
    ++woken;
  }
  stop.store(true);
  for (auto &t : releasers)
    t.join();
  EXPECT_EQ(woken, kRounds);
  // Whatever the last releases did, the semaphore is open or closed, and a
  // release after the last take opens it.
  (void)s.try_acquire();
  s.release();
  EXPECT_TRUE(s.try_acquire());
  EXPECT_FALSE(s.try_acquire());
}

TEST(GatewayBinarySemaphore, TheWokenThreadMayDestroyItAtOnce) {
  for (int i = 0; i < 2000; ++i) {
    std::thread opener;
    {
      Binary_semaphore start_lock(false);
      opener = std::thread([&start_lock] { start_lock.release(); });
      start_lock.acquire();
    }  // gone while the opener may still be on its way out of release
    opener.join();
  }
}

TEST(GatewayLatch, AnOpenLatchIsOpenForEveryThreadAtOnce) {
  Latch l;
  EXPECT_FALSE(l.is_open());
  l.open();
  std::atomic<int> closed_seen{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        l.wait();
        if (!l.is_open()) closed_seen.fetch_add(1);
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(closed_seen.load(), 0);
}

}  // namespace
