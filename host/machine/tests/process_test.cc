// Task processes: exit reports, crashes, kills, and their partners.
#include "fixture.h"

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <l4/sys/host_task.h>
#include <l4/sys/kernel_objects.h>

namespace host::test {
namespace {

// Runs task processes against the machine and checks how their ends are reported and what becomes
// of threads that were in IPC with them. Most tests start the raw task program through task(),
// whose first argument picks its mode. serve() puts such a process behind a gate and attaches a
// local client; call_server() then calls it, where the first words 0xc0 and 0x5e make the server
// crash or hang. The last test builds its task by hand over the wire instead.
class Process_test : public Machine_test {
 protected:
  Task_ref task(std::vector<std::string> args, std::vector<Named_obj> caps = {}) {
    Task_spec s;
    s.program = RAW_TASK;
    s.args = std::move(args);
    s.caps = std::move(caps);
    Task_ref t = m.create_task(s);
    // EXPECT, because ASSERT needs a function that returns void; after a failure the caller still
    // gets the reference.
    EXPECT_TRUE(t.valid());
    EXPECT_TRUE(m.start(t));
    return t;
  }
  // A serving process behind gate g, and a local client holding it.
  void serve(Obj_ref g) {
    srv = task({"serve"}, {server_gate(g)});
    cli_task = local({client_gate(g)});
    cli = attach(cli_task);
  }
  // Gives the reply label, which the server sets to w0 + 1, or a negative IPC error. It runs on
  // cli, so while one call blocks, a second client needs a thread of its own.
  long call_server(uint64_t w0, l4_timeout_t to = L4_IPC_NEVER) {
    cli.mr[0] = w0;
    return cli.result(cli.call(kFirst, l4_msgtag(0, 1, 0, 0), to));
  }
  Task_ref srv, cli_task;
  Raw_thread cli;
};

TEST_F(Process_test, ExitValueIsReported) {
  Task_ref t = task({"exit", "0xdead"});
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
  EXPECT_FALSE(m.alive(t));
}

TEST_F(Process_test, LogLinesAreCapturedPerTask) {
  Task_ref t = task({"log", "hello from the task"});
  ASSERT_TRUE(m.wait_exit(t, 10s));
  auto lines = m.log_lines(t);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "hello from the task");
}

TEST_F(Process_test, CallsReachAServingProcess) {
  Obj_ref g = m.create_gate();
  serve(g);
  // Starting at 0x1000 keeps the 256 words clear of 0x5e and 0xc0, which the server compares with
  // the whole word.
  for (uint64_t i = 0x1000; i < 0x1100; ++i)
    ASSERT_EQ(call_server(i), long(i + 1));
}

TEST_F(Process_test, CrashingServerIsDeadAndItsCallerIsAborted) {
  Obj_ref g = m.create_gate();
  serve(g);
  // A full round trip first proves that the server has bound the gate and answers; serve() does
  // not wait for that.
  ASSERT_EQ(call_server(1), 2);
  // The request was delivered, so the abort hits the caller in its receive phase.
  EXPECT_EQ(call_server(0xc0), -(L4_EIPC_LO + long(L4_IPC_REABORTED)));
  auto e = m.wait_exit(srv, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::signaled);
  EXPECT_EQ(e->value, SIGSEGV);
  EXPECT_FALSE(m.alive(srv));
  EXPECT_EQ(call_server(1), -(L4_EIPC_LO + long(L4_IPC_ENOT_EXISTENT))) << "the gate's thread is gone";
}

TEST_F(Process_test, KillingATaskAbortsCallersAndSenders) {
  Obj_ref g = m.create_gate();
  serve(g);
  ASSERT_EQ(call_server(1), 2);
  auto stuck = bg([&] { return call_server(0x5e); });  // the server sits on it
  EXPECT_TRUE(still_blocked(stuck, 100ms));
  // cli is busy in the stuck call, so a second thread of the same client task does the send.
  Raw_thread other = attach(cli_task);
  auto queued = bg([&] { return other.send(kFirst, l4_msgtag(0, 0, 0, 0)); });
  EXPECT_TRUE(still_blocked(queued));
  m.kill(srv);
  ASSERT_TRUE(ready(stuck));
  ASSERT_TRUE(ready(queued));
  EXPECT_EQ(stuck.get(), -(L4_EIPC_LO + long(L4_IPC_REABORTED)));
  EXPECT_TRUE(queued.get().has_error());
  // Read after get(), when the background thread is done with the registers. The server never took
  // this message, so the send phase is what aborts.
  EXPECT_EQ(other.error, L4_IPC_SEABORTED);
  auto e = m.wait_exit(srv, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::killed);
}

TEST_F(Process_test, AWatchReportsTheEndOfItsTaskOnceAndAnEndedWatchNothing) {
  Obj_ref g = m.create_gate();
  serve(g);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Task_exit> seen;
  auto watch = m.watch_task(srv, [&](const Task_exit &e) {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(e);
    cv.notify_all();
  });
  bool other_called = false;
  m.watch_task(srv, [&](const Task_exit &) { other_called = true; }).reset();  // ended at once
  m.kill(srv);
  {
    std::unique_lock<std::mutex> l(mu);
    // The predicate also covers an exit reported before this wait begins.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return !seen.empty(); }));
  }
  // Ended before seen is read without the mutex: the test relies on no callback running after
  // this.
  watch.reset();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].how, Task_exit::How::killed);
  EXPECT_FALSE(other_called);
}

TEST_F(Process_test, CrashRightAfterHelloIsSeen) {
  Task_ref t = task({"crash"});
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::signaled);
  EXPECT_EQ(e->value, SIGSEGV);
  // Read once, without polling: the count must already be down when wait_exit returns.
  EXPECT_EQ(m.kernel().stats().processes, 0u);
}

TEST_F(Process_test, MissingProgramEndsWithStatus127) {
  Task_spec s;
  s.program = "/nonexistent/program";
  Task_ref t = m.create_task(s);
  // The start itself succeeds; the missing program shows up only as an exit status.
  ASSERT_TRUE(m.start(t));
  auto e = m.wait_exit(t, 10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->how, Task_exit::How::exited);
  EXPECT_EQ(e->value, 127);
}

// The loader's way: factory task and thread, the start description, and
// run_thread.
TEST_F(Process_test, FactoryTaskStartsOnRunThread) {
  Obj_ref g = m.create_gate();
  Task_ref ldr = local({Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
  Raw_thread a = attach(ldr);
  const l4_cap_idx_t nt = slot_cap(40), th = slot_cap(41);
  ASSERT_EQ(factory(a, L4_PROTO_TASK, nt), 0);
  ASSERT_EQ(factory(a, L4_PROTO_THREAD, th), 0);
  auto str = [&](unsigned kind, const std::string &s) {
    a.mr[0] = L4HOST_TASK_OP_START_STRING;
    a.mr[1] = kind;
    a.mr[2] = s.size();
    // The text is packed into words from mr[3] on, and the tag counts them rounded up: "serve" has
    // 5 bytes, so 3 + 1 = 4 words.
    std::memcpy(&a.mr[3], s.data(), s.size());
    return a.result(a.call(nt, l4_msgtag(L4_PROTO_TASK, 3 + unsigned((s.size() + 7) / 8), 0, 0)));
  };
  ASSERT_EQ(str(L4HOST_START_PROGRAM, RAW_TASK), 0);
  ASSERT_EQ(str(L4HOST_START_ARG, "serve"), 0);
  // The gate goes to slot 20 of the new task, named "gate".
  a.mr[0] = L4_TASK_OP_MAP;
  a.mr[1] = slot_cap(20) | L4_FPAGE_C_OBJ_RIGHTS | L4_ITEM_MAP;
  a.mr[2] = l4_obj_fpage(kFirst, 0, L4_CAP_FPAGE_RWS).raw;
  a.mr[3] = L4_BASE_TASK_CAP;
  ASSERT_EQ(a.result(a.call(nt, l4_msgtag(L4_PROTO_TASK, 4, 0, 0))), 0);
  a.mr[0] = L4HOST_TASK_OP_START_CAP;
  a.mr[1] = slot_cap(20);
  a.mr[2] = 0;
  // The name field is two words and "gate" fills only four bytes, so leftovers of the previous
  // message must be cleared first.
  a.mr[3] = a.mr[4] = 0;
  std::memcpy(&a.mr[3], "gate", 4);
  ASSERT_EQ(a.result(a.call(nt, l4_msgtag(L4_PROTO_TASK, 5, 0, 0))), 0);
  a.mr[0] = L4HOST_TASK_OP_START_THREAD;
  a.put_cap(1, th, L4_CAP_FPAGE_RWSD);
  ASSERT_EQ(a.result(a.call(nt, l4_msgtag(L4_PROTO_TASK, 1, 1, 0))), 0);
  a.mr[0] = L4_SCHEDULER_OP_RUN_THREAD;
  a.mr[1] = a.mr[2] = a.mr[3] = a.mr[4] = 0;
  // The item follows the five plain words, matching the tag's 5 words and 1 item.
  a.put_cap(5, th);
  ASSERT_EQ(a.result(a.call(L4_BASE_SCHEDULER_CAP, l4_msgtag(L4_PROTO_SCHEDULER, 5, 1, 0))), 0);
  EXPECT_EQ(str(L4HOST_START_ARG, "late"), -L4_EBUSY) << "the description is fixed after the start";

  // The started process serves the gate.
  Raw_thread c = attach(ldr);
  c.mr[0] = 41;
  EXPECT_EQ(c.result(c.call(kFirst, l4_msgtag(0, 1, 0, 0))), 42);

  // Dropping the task capability kills the task.
  auto stuck = bg([&] {
    c.mr[0] = 0x5e;
    return c.result(c.call(kFirst, l4_msgtag(0, 1, 0, 0)));
  });
  EXPECT_TRUE(still_blocked(stuck, 100ms));
  a.mr[0] = L4_TASK_OP_UNMAP;
  a.mr[1] = l4_obj_fpage(nt, 0, L4_CAP_FPAGE_RWSD).raw;
  // Takes the capability from the loader's own space too, not just from spaces it was mapped on
  // to.
  a.mr[2] = L4_FP_ALL_SPACES;
  ASSERT_EQ(a.result(a.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 3, 0, 0))), 0);
  ASSERT_TRUE(ready(stuck));
  EXPECT_EQ(stuck.get(), -(L4_EIPC_LO + long(L4_IPC_REABORTED)));
  // There is no Task_ref to wait on here, so poll for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && m.kernel().stats().processes != 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(m.kernel().stats().processes, 0u);
}

}  // namespace
}  // namespace host::test
