// This test program becomes a local task of an in-process Machine by a
// hello, exactly as a started task does, and then uses the runtime
// against the emulated kernel.
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>
#include <host_runtime/log.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>
#include <l4/sys/thread.h>
#include <l4/util/util.h>

namespace {

using namespace std::chrono_literals;

constexpr double kClockScale = 20;
// Bounds sending and receiving at 20 seconds each, so a lost message ends in an error and not in a
// hang.
constexpr l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(20'000'000), l4_timeout_rel_us(20'000'000));

host::Machine *g_m;
host::Task_ref g_task;

// Builds the one machine and task that all tests here share. The order is fixed: the task needs
// the gate, attaching needs the task, and adopting needs the descriptor that attaching returns.
// SetUp runs on the main thread, so that is the thread which becomes the task's first.
class Local_task_env : public ::testing::Environment {
 public:
  void SetUp() override {
    host::Machine_config c;
    c.echo_log = false;
    c.clock_scale = kClockScale;
    g_m = new host::Machine(c);
    host::Obj_ref gate = g_m->create_gate();
    host::Task_spec s;
    s.caps = {host::Named_obj{"gate", gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    s.tag = "local";
    g_task = g_m->create_local_task(s);
    ASSERT_TRUE(g_task.valid());
    auto lt = g_m->attach_current_thread(g_task);
    ASSERT_TRUE(lt.has_value());
    ASSERT_EQ(host_runtime_adopt_process(lt->fd), 0);
  }
  void TearDown() override {
    delete g_m;  // the kernel goes; this process's connections see it
    g_m = nullptr;
  }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
const auto *g_env_registered = ::testing::AddGlobalTestEnvironment(new Local_task_env);

// Checks after each test that it left no capability slots, runtime threads or kernel threads
// behind, measured against the counts taken before it.
class LocalTask : public ::testing::Test {
 protected:
  void SetUp() override {
    slots_ = l4re_util_cap_used();
    threads_ = g_m->kernel().stats().threads;
  }
  void TearDown() override {
    // Comes before the checks, so that threads which ended during the test are cleaned up when the
    // counts are read.
    host_runtime_reap_threads();
    EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked";
    EXPECT_EQ(host_runtime_live_threads(), 0u);
    // The kernel notices ended connections on its own loop.
    size_t now = 0;
    // Polls for at most 500 * 10 ms = 5 s and stops as soon as the count matches; now keeps the
    // last value read for the check below.
    for (int i = 0; i < 500 && (now = g_m->kernel().stats().threads) != threads_; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(now, threads_) << "kernel threads leaked";
  }
  unsigned slots_ = 0;
  size_t threads_ = 0;
};

TEST_F(LocalTask, HelloSetsUpTheTask) {
  const l4re_env_t *e = l4re_env();
  // The gate is the only capability named in the spec, so it lands in the first free slot and
  // first_free_cap must lie beyond it.
  EXPECT_EQ(l4re_env_get_cap("gate"), l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT));
  EXPECT_GT(e->first_free_cap, uint64_t(L4_BASE_FIRST_FREE_SLOT));
  EXPECT_EQ(e->task, L4_BASE_TASK_CAP);
  EXPECT_EQ(l4re_this_thread_cap(), L4_BASE_THREAD_CAP);
  const l4_cap_idx_t c = l4re_util_cap_alloc();
  // A lower slot could be one that the boot capabilities already occupy.
  EXPECT_GE(l4_cap_slot(c), e->first_free_cap);
  l4re_util_cap_free(c);
}

TEST_F(LocalTask, APthreadServesTheMainThread) {
  const l4_cap_idx_t gate = l4re_env_get_cap("gate");
  std::atomic<bool> bound{false}, served{false};
  std::thread srv([&] {
    l4_utcb_t *u = l4_utcb();
    // Binding happens on the server thread itself, because l4re_this_thread_cap() names the
    // calling thread.
    if (l4_error(l4_ipc_gate_bind_thread(gate, l4re_this_thread_cap(), 0x10)) != 0) return;
    bound = true;
    l4_umword_t label;
    l4_msgtag_t t = l4_ipc_wait(u, &label, kWatchdog);
    while (!t.has_error()) {
      const l4_umword_t w = u->mrs.mr[0];
      u->mrs.mr[0] = w + 1;
      // A 0 is answered with a plain reply: waiting again would leave the thread blocked until the
      // watchdog, as no further call comes.
      if (w == 0) {
        served = !l4_ipc_reply(u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0).has_error();
        return;
      }
      t = l4_ipc_reply_and_wait(u, l4_msgtag(0, 1, 0, 0), &label, kWatchdog);
    }
  });
  // A call before the bind waits for it.
  l4_utcb_t *u = l4_utcb();
  for (l4_umword_t i = 1; i <= 100; ++i) {
    // Set anew each round, since the reply overwrites the register: call 5 comes back as 6.
    u->mrs.mr[0] = i;
    l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0, 1, 0, 0), kWatchdog);
    ASSERT_FALSE(t.has_error()) << i << " error " << l4_ipc_error(t, u);
    ASSERT_EQ(u->mrs.mr[0], i + 1);
  }
  u->mrs.mr[0] = 0;
  EXPECT_FALSE(l4_ipc_call(gate, u, l4_msgtag(0, 1, 0, 0), kWatchdog).has_error());
  srv.join();
  EXPECT_TRUE(bound);
  EXPECT_TRUE(served);
}

TEST_F(LocalTask, SleepRunsOnTheScaledKernelClock) {
  const uint64_t k0 = l4_kip_clock();
  const auto t0 = std::chrono::steady_clock::now();
  // 2000 ms of kernel time at scale 20 take about 100 ms of real time, so the 1500 ms limit leaves
  // room for a slow host and still lies below two real seconds.
  l4_sleep(2000);
  const auto real = std::chrono::steady_clock::now() - t0;
  const uint64_t k1 = l4_kip_clock();
  EXPECT_GE(k1 - k0, 2'000'000u) << "two seconds of kernel time passed";
  EXPECT_LT(real, 1500ms) << "at twenty times real time, not real time";
}

TEST_F(LocalTask, FreeingWithUnmapRemovesTheCapability) {
  const l4_cap_idx_t c = l4re_util_cap_alloc();
  ASSERT_TRUE(l4_is_valid_cap(c));
  // Puts a real object into the slot, so that the validity label can go from 1 to 0 when the slot
  // is freed.
  ASSERT_EQ(l4_error(l4_factory_create_gate(l4re_env()->factory, c, L4_INVALID_CAP, 0)), 0);
  EXPECT_EQ(l4_task_cap_valid(L4_BASE_TASK_CAP, c).label(), 1);
  l4re_util_cap_free_um(c);
  EXPECT_EQ(l4_task_cap_valid(L4_BASE_TASK_CAP, c).label(), 0);
}

TEST_F(LocalTask, LogLinesAreCaptured) {
  host_log_line("local line");
  auto lines = g_m->log_lines(g_task);
  ASSERT_FALSE(lines.empty());
  // Looks at the last line only, because the task and its log are shared by all tests of this
  // program.
  EXPECT_EQ(lines.back(), "local line");
}

// Last: the exit report gives the task's end its value (a local task ends
// when the machine kills it; there is no process to end).
TEST_F(LocalTask, ExitReportGivesTheTaskItsValue) {
  // Has to come before the kill, which would otherwise end the task with no value reported.
  host_runtime_report_exit(0xdead);
  // From here on the descriptor belongs to the test, which closes it after the kill.
  const int fd = host_runtime_release_thread();
  ASSERT_GE(fd, 0);
  g_m->kill(g_task);
  close(fd);
  threads_ -= 1;  // the main thread went with the task
  auto e = g_m->wait_exit(g_task, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
}

}  // namespace
