// The runtime in a program the kernel did not start and that adopted
// nothing: every call has an answer, nothing reaches a kernel.
#include <gtest/gtest.h>
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <host_runtime/boot.h>
#include <host_runtime/log.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kip.h>
#include <l4/sys/thread.h>
#include <l4/util/util.h>

namespace {

// The call waits with L4_IPC_NEVER, so the runtime must answer by itself: if it blocked, the test
// would hang rather than fail.
TEST(Dormant, IpcFailsAsNotExistent) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 42;
  l4_msgtag_t t = l4_ipc_call(L4_BASE_FACTORY_CAP, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  EXPECT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, u), L4_IPC_ENOT_EXISTENT);
  // l4_error takes no UTCB and gives the same failure as one negative number, the IPC code shifted
  // by L4_EIPC_LO.
  EXPECT_EQ(l4_error(t), -(L4_EIPC_LO + long(L4_IPC_ENOT_EXISTENT)));
  l4_umword_t label = 77;
  t = l4_ipc_wait(u, &label, L4_IPC_RECV_TIMEOUT_0);
  EXPECT_TRUE(t.has_error());
}

TEST(Dormant, EachThreadHasItsOwnStableUtcb) {
  l4_utcb_t *mine = l4_utcb();
  EXPECT_EQ(mine, l4_utcb());
  std::set<l4_utcb_t *> seen{mine};
  std::vector<std::thread> ts;
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<l4_utcb_t *> got(4);
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      got[size_t(i)] = l4_utcb();
      l4_utcb()->mrs.mr[0] = uint64_t(i);  // writable, private
    });
  for (auto &t : ts)
    t.join();
  // second is false for a pointer already in the set, so a UTCB equal to the main thread's or to
  // an earlier one fails.
  for (auto *u : got)
    EXPECT_TRUE(seen.insert(u).second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % alignof(l4_utcb_t), 0u);
}

TEST(Dormant, ThreadsStartWithoutKernelThreads) {
  std::atomic<l4_cap_idx_t> inside{0};
  std::thread t([&] { inside = l4re_this_thread_cap(); });
  // Asked before the join, because a joined std::thread no longer has a valid native handle.
  const l4_cap_idx_t outside = pthread_l4_cap(t.native_handle());
  t.join();
  EXPECT_EQ(inside.load(), L4_INVALID_CAP);
  EXPECT_EQ(outside, L4_INVALID_CAP);
  EXPECT_EQ(l4re_this_thread_cap(), L4_INVALID_CAP);
}

TEST(Dormant, EnvironmentHasNoCapabilities) {
  const l4re_env_t *e = l4re_env();
  EXPECT_TRUE(l4_is_invalid_cap(e->parent));
  EXPECT_TRUE(l4_is_invalid_cap(e->factory));
  EXPECT_EQ(e->first_free_cap, uint64_t(L4_BASE_FIRST_FREE_SLOT));
  // The table exists even when empty: its first entry is the end entry, so code that walks it
  // needs no null check.
  ASSERT_NE(e->caps, nullptr);
  EXPECT_EQ(e->caps[0].cap, L4_INVALID_CAP);
  EXPECT_EQ(l4re_env_get_cap("rom"), L4_INVALID_CAP);
  EXPECT_EQ(l4re_env_get_cap(""), L4_INVALID_CAP);
  EXPECT_EQ(l4re_env_get_cap(nullptr), L4_INVALID_CAP);
  // Starts at -1, so the 0 expected below has to be written by host_boot_args.
  int argc = -1;
  char **argv = host_boot_args(&argc);
  EXPECT_EQ(argc, 0);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argv[0], nullptr);
}

TEST(Dormant, KipReadsAsZerosAndTheClockRuns) {
  const volatile uint8_t *k = l4_kip();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k[L4_KIP_OFFSET_PLATFORM_FLAGS], 0);
  EXPECT_EQ(l4_kip_platform_flags(), 0u);
  const uint64_t a = l4_kip_clock();
  // l4_usleep counts in microseconds, as the KIP clock does, so 2000 is the least the clock may
  // advance.
  l4_usleep(2000);
  const uint64_t b = l4_kip_clock();
  EXPECT_GE(b - a, 2000u);
}

TEST(Dormant, SleepWaitsAtLeastTheTime) {
  const auto t0 = std::chrono::steady_clock::now();
  l4_sleep(20);
  // Only a lower bound: the scheduler may wake the thread late, but never early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST(Dormant, LogLinesGoNowhere) {
  // Nothing to compare; the test passes when the call returns.
  host_log_line("not sent");
}

TEST(Dormant, CapabilityAllocatorCountsAndRefusesStrangers) {
  // Counts are compared with this start value, as slots may already be in use in this process.
  const unsigned base = l4re_util_cap_used();
  l4_cap_idx_t a = l4re_util_cap_alloc();
  l4_cap_idx_t b = l4re_util_cap_alloc();
  ASSERT_TRUE(l4_is_valid_cap(a));
  ASSERT_TRUE(l4_is_valid_cap(b));
  EXPECT_NE(a, b);
  EXPECT_GE(l4_cap_slot(a), uint64_t(L4_BASE_FIRST_FREE_SLOT));
  EXPECT_EQ(l4re_util_cap_used(), base + 2);
  l4re_util_cap_free(a);
  l4re_util_cap_free(a);                   // refused: already free
  l4re_util_cap_free(L4_BASE_THREAD_CAP);  // refused: not the allocator's
  l4re_util_cap_free_um(b);                // no task to unmap from: just freed
  EXPECT_EQ(l4re_util_cap_used(), base);
  // With both slots free again the lower one comes first, in whichever order a and b were handed
  // out.
  EXPECT_EQ(l4re_util_cap_alloc(), std::min(a, b));
  l4re_util_cap_free(std::min(a, b));
}

}  // namespace
