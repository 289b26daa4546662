// The runtime against the emulated kernel: task programs the Machine
// starts, and threads of this process that adopt local-task threads.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

namespace {

using namespace std::chrono_literals;
using host::Machine;
using host::Named_obj;
using host::Obj_ref;
using host::Task_exit;
using host::Task_ref;
using host::Task_spec;

// The first capability named in a task's spec arrives in this slot, so local threads use it
// without a lookup by name.
constexpr l4_cap_idx_t kFirst = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
// 20 seconds each for sending and receiving, less than the 30 seconds the tests wait on their
// futures.
constexpr l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(20'000'000), l4_timeout_rel_us(20'000'000));

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

// Holds a copy of the words, because the next wait overwrites the UTCB they arrived in.
struct Message {
  l4_umword_t label;
  std::vector<l4_umword_t> words;
};

class RuntimeOnMachine : public ::testing::Test {
 protected:
  // The mode reaches the program as argv[1] and the entries of `more` follow it. The checks are
  // EXPECT and not ASSERT because ASSERT needs a function that returns void.
  Task_ref start(const std::string &mode, std::vector<Named_obj> caps = {},
                 std::optional<Obj_ref> parent = {}, std::vector<std::string> more = {}) {
    Task_spec s;
    s.program = MACHINE_TASK;
    s.args = {mode};
    s.args.insert(s.args.end(), more.begin(), more.end());
    s.caps = std::move(caps);
    s.parent = parent;
    Task_ref t = m.create_task(s);
    EXPECT_TRUE(t.valid());
    EXPECT_TRUE(m.start(t));
    return t;
  }

  // Runs `fn` on a new thread of this process that adopted a new kernel
  // thread of local task `t`.
  template <class Fn>
  auto on_local_thread(Task_ref t, Fn fn) {
    // launch::async forces a new thread, so the calling thread keeps its own state. t and fn are
    // captured by value, but m is reached through this, so the future must be done before the
    // fixture goes.
    return std::async(std::launch::async, [this, t, fn] {
      auto lt = m.attach_current_thread(t);
      EXPECT_TRUE(lt.has_value());
      // A failed adoption yields a default value, false or an empty vector, which then fails the
      // caller's own check.
      if (!lt || host_runtime_adopt_thread(lt->fd, lt->cap) != 0) return decltype(fn())();
      return fn();
    });
  }

  // Receives `n` messages through the gate named at kFirst (bound to the
  // calling thread), answering calls with label 0.
  static std::vector<Message> receive(unsigned n, bool answer) {
    std::vector<Message> got;
    l4_utcb_t *u = l4_utcb();
    // On a failed bind the result is empty, which callers notice by the message count.
    if (l4_error(l4_ipc_gate_bind_thread(kFirst, l4re_this_thread_cap(), 0x40)) != 0) return got;
    for (unsigned i = 0; i < n; ++i) {
      l4_umword_t label = 0;
      l4_msgtag_t t = l4_ipc_wait(u, &label, kWatchdog);
      if (t.has_error()) break;
      got.push_back(Message{label, std::vector<l4_umword_t>(u->mrs.mr, u->mrs.mr + t.words())});
      if (answer) {
        // Answers with the first word plus 1, which is what call_gate() in the task program
        // expects: 10 is answered with 11. The words were copied before this, as the answer goes
        // into the same register.
        u->mrs.mr[0] = got.back().words.empty() ? 0 : got.back().words[0] + 1;
        (void)l4_ipc_reply(u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0);
      }
    }
    return got;
  }

  // A new machine for each test, so tasks, gates and logs do not carry over.
  Machine m{quiet()};
};

TEST_F(RuntimeOnMachine, MainReturnValueReachesTheParentGateInFull) {
  Obj_ref parent = m.create_gate();
  Task_ref srv = m.create_local_task(Task_spec{
      "", {}, {}, {Named_obj{"parent", parent, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}}, {}, false, "srv"});
  auto got = on_local_thread(srv, [] { return receive(1, false); });
  Task_ref t = start("exit", {}, parent);
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  auto msgs = got.get();
  ASSERT_EQ(msgs.size(), 1u);
  // The low two bits of a received gate label carry the sender's rights, so they are masked off
  // before comparing with the label given at the bind.
  EXPECT_EQ(msgs[0].label & ~3UL, 0x40u);
  // The value is in the third word. 0xdead does not fit the 8 bits of an ordinary process exit
  // status, which would leave 0xad, so it must have come through the report.
  EXPECT_EQ(msgs[0].words, (std::vector<l4_umword_t>{0, 0, 0xdead}));
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
}

TEST_F(RuntimeOnMachine, ExitFromAPthreadReportsItsValue) {
  Task_ref t = start("exit_thread");
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::exit_call);
  // Again wider than 8 bits: a plain exit status would show 0xef.
  EXPECT_EQ(e->value, 0xbeef);
}

TEST_F(RuntimeOnMachine, AuxRecordOfTheRuntimeStandsBehindTheEnvironment) {
  Task_ref t = start("l4re_aux");
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0) << "1: the record names another program, 2: no record of type 0xf0";
}

TEST_F(RuntimeOnMachine, CallsReachAServingTaskAndBack) {
  // The same exchange twice, with the gate served by the task's main thread and then by a pthread
  // of it.
  for (const char *mode : {"serve", "thread_serve"}) {
    Obj_ref g = m.create_gate();
    Task_ref srv = start(mode, {Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
    // The client's gate is given without the extra rights the server gets for binding; it only
    // calls.
    Task_ref cli = m.create_local_task(Task_spec{"", {}, {}, {Named_obj{"gate", g}}, {}, false, "cli"});
    auto ok = on_local_thread(cli, [] {
      l4_utcb_t *u = l4_utcb();
      for (l4_umword_t i = 1; i <= 200; ++i) {
        u->mrs.mr[0] = i;
        l4_msgtag_t t = l4_ipc_call(kFirst, u, l4_msgtag(0, 1, 0, 0), kWatchdog);
        if (t.has_error() || u->mrs.mr[0] != i + 1) return false;
      }
      u->mrs.mr[0] = 0;  // ends the server
      return !l4_ipc_call(kFirst, u, l4_msgtag(0, 1, 0, 0), kWatchdog).has_error();
    });
    ASSERT_EQ(ok.wait_for(30s), std::future_status::ready) << mode;
    EXPECT_TRUE(ok.get()) << mode;
    auto e = m.wait_exit(srv, 10s);
    ASSERT_TRUE(e) << mode;
    EXPECT_EQ(e->how, Task_exit::How::exit_call) << mode;
    // The server returns 0 only when its reply to the final call went out without an error.
    EXPECT_EQ(e->value, 0) << mode;
  }
}

TEST_F(RuntimeOnMachine, PthreadsOfATaskCallWithTheirOwnKernelThreads) {
  Obj_ref g = m.create_gate();
  Task_ref srv = m.create_local_task(Task_spec{
      "", {}, {}, {Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}}, {}, false, "srv"});
  // Must answer, since each of the three threads blocks in its call until a reply comes.
  auto got = on_local_thread(srv, [] { return receive(3, true); });
  Task_ref t = start("threads_call", {Named_obj{"gate", g}});
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  auto msgs = got.get();
  ASSERT_EQ(msgs.size(), 3u);
  // Sets, because the three calls arrive in no fixed order; a size of 3 also shows that no value
  // came twice.
  std::set<l4_umword_t> what, caps;
  for (auto &msg : msgs) {
    ASSERT_EQ(msg.words.size(), 2u);
    what.insert(msg.words[0]);
    caps.insert(msg.words[1]);
  }
  EXPECT_EQ(what, (std::set<l4_umword_t>{10, 11, 12}));
  EXPECT_EQ(caps.size(), 3u) << "each pthread has its own kernel thread";
  // L4_BASE_THREAD_CAP is the main thread's, and only the pthreads call here.
  EXPECT_EQ(caps.count(L4_BASE_THREAD_CAP), 0u);
  for (l4_umword_t c : caps)
    EXPECT_FALSE(l4_is_invalid_cap(c));
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, 0xdead) << "every thread got its answer";
}

TEST_F(RuntimeOnMachine, LogLinesAreCapturedForTheTask) {
  Task_ref t = start("log", {}, {}, {"a line from the runtime"});
  // Waits for the end first, so the line has been sent before the log is read. The task is new, so
  // exactly one line is expected.
  ASSERT_TRUE(m.wait_exit(t, 10s));
  auto lines = m.log_lines(t);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "a line from the runtime");
}

}  // namespace
