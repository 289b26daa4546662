// A task program started the way the kernel starts tasks: a process with
// L4HOST_FD in its environment. The test serves its connection with the
// fake kernel and watches start-up, threads and the exit report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <l4/sys/kernel_objects.h>

#include "fake_kernel.h"

extern char **environ;

namespace {

using fake_kernel::Reply;
using fake_kernel::Request;
using namespace host_wire;

struct Outcome {
  int status = -1;  // waitpid status
  std::string err;  // the task's stderr
};

// `k` plays the kernel for one task. A test sets the handler first, since run() returns only after
// the task has ended, and then examines the recorded requests. Connection 0 is the one run() opens
// for the main thread; connections of further threads follow from 1.
class StartedTask : public ::testing::Test {
 protected:
  // Starts the task program with `mode`, serving calls with `handler`,
  // and waits (watchdog: 20 s) for it to end.
  Outcome run(const std::string &mode) {
    k.boot.args = {TEST_TASK_PATH, mode};
    const int fd = k.connect();
    int errp[2];
    EXPECT_EQ(pipe2(errp, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors made by dup2 are not close-on-exec, so 10 and 2 survive the exec, while the
    // pipe's original ends close in the child.
    posix_spawn_file_actions_adddup2(&fa, fd, 10);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    std::vector<std::string> env_s = {"L4HOST_FD=10"};
    // L4HOST_ variables of the test's own environment are left out, so that they cannot compete
    // with the descriptor set above.
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "L4HOST_", 7) != 0) env_s.push_back(*e);
    // These pointers lead into the strings of `env_s`, which must stay unchanged until the spawn
    // is done.
    std::vector<char *> envp;
    for (auto &s : env_s)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = TEST_TASK_PATH;
    char *argv[] = {path.data(), const_cast<char *>(mode.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its copies. While it held the pipe's write end, the read loop
    // below would never see the end of the output; while it held `fd`, the connection would stay
    // open after the task is gone.
    close(fd);
    close(errp[1]);

    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // Polled without blocking, so that a task that hangs can be killed at the deadline and does
      // not hang the test run.
      pid_t r = waitpid(pid, &o.status, WNOHANG);
      if (r == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // The killed task still has to be reaped; `status` then shows the signal.
        waitpid(pid, &o.status, 0);
        ADD_FAILURE() << "task did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char buf[4096];
    ssize_t n;
    // Read only after the task has ended, so its output has to fit into the pipe's buffer. The
    // loop ends once no writer is left.
    while ((n = read(errp[0], buf, sizeof buf)) > 0)
      o.err.append(buf, size_t(n));
    close(errp[0]);
    // The requests are examined only after the fake kernel has seen the main connection close.
    EXPECT_TRUE(k.wait_closed(0));
    return o;
  }
  // Keeps the recorded order, on which the tests rely when they index the result.
  std::vector<Request> on_conn(int conn) {
    std::vector<Request> out;
    for (auto &q : k.requests())
      if (q.conn == conn) out.push_back(q);
    return out;
  }
  fake_kernel::Kernel k;
};

// Serves the factory and task operations pthread_create needs, and
// answers other calls with label 0.
struct Task_side {
  // Guards both lists while the handler runs; the tests read them without it after run() has
  // returned.
  std::mutex m;
  std::vector<l4_cap_idx_t> created;
  std::vector<uint64_t> unmapped_slots;  // slots are reused: may repeat
  Reply operator()(const Request &q) {
    std::lock_guard<std::mutex> g(m);
    Reply r;
    // The first buffer register names the slot where the caller wants the new thread's capability.
    // Masking off the window flags leaves that capability, which the thread later reports as its
    // own.
    if (q.head.tag.label() == L4_PROTO_FACTORY) created.push_back(q.br.at(0) & L4_CAP_MASK);
    if (q.head.tag.label() == L4_PROTO_TASK && q.words.at(0) == L4_TASK_OP_UNMAP)
      unmapped_slots.push_back(l4_cap_slot(q.words.at(1)));
    return r;
  }
};

TEST_F(StartedTask, MainReturnValueReachesTheParentInFull) {
  k.set_handler([](const Request &) { return Reply{}; });
  Outcome o = run("return");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
  auto qs = on_conn(0);
  // The whole life of the task is four requests: the hello, the report of the main thread's
  // capability, the message to the parent and the exit request. One call more or less fails here,
  // before the positions are used.
  ASSERT_EQ(qs.size(), 4u) << o.err;
  EXPECT_EQ(qs[0].head.op, uint32_t(Sys_op::hello));
  EXPECT_EQ(qs[1].head.op, uint32_t(Sys_op::ipc));
  EXPECT_EQ(qs[1].words.at(0), 1u);
  EXPECT_EQ(qs[1].words.at(1), L4_BASE_THREAD_CAP) << "the main thread's capability";
  EXPECT_EQ(qs[2].head.dest, L4_BASE_PARENT_CAP);
  EXPECT_EQ(qs[2].head.tag.label(), L4RE_PROTO_PARENT);
  // An exit status from waitpid keeps only 8 bits, so 0xdead would arrive as 0xad. The message to
  // the parent and the exit request both carry the full value.
  EXPECT_EQ(qs[2].words, (std::vector<uint64_t>{0, 0, 0xdead}));
  EXPECT_EQ(qs[3].head.op, uint32_t(Sys_op::exit));
  EXPECT_EQ(qs[3].head.dest, 0xdeadu);
}

TEST_F(StartedTask, ExitFromAThreadReportsOverThatThreadsConnection) {
  auto side = std::make_shared<Task_side>();
  k.set_handler([side](const Request &q) { return (*side)(q); });
  Outcome o = run("exit_in_thread");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
  ASSERT_GE(k.conn_count(), 2u);
  auto qs = on_conn(1);
  // The thread's connection carries only the message to the parent and the exit request, in that
  // order.
  ASSERT_EQ(qs.size(), 2u) << o.err;
  EXPECT_EQ(qs[0].words, (std::vector<uint64_t>{0, 0, 0xbeef}));
  EXPECT_EQ(qs[1].head.op, uint32_t(Sys_op::exit));
  EXPECT_EQ(qs[1].head.dest, 0xbeefu);
}

TEST_F(StartedTask, ThreadsCallOverTheirOwnConnections) {
  // Task_side contains a mutex and cannot be copied, so the handler holds it through a shared
  // pointer and the test reads the same lists afterwards.
  auto side = std::make_shared<Task_side>();
  k.set_handler([side](const Request &q) { return (*side)(q); });
  Outcome o = run("threads");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
  ASSERT_EQ(side->created.size(), 3u);
  // The main thread's connection and one for each of the three created threads.
  ASSERT_EQ(k.conn_count(), 4u);
  std::set<uint64_t> callers;
  // The connections may open in another order than the threads were created, so the reported
  // capabilities are gathered in a set and compared as a whole.
  for (int c = 1; c < 4; ++c) {
    auto qs = on_conn(c);
    ASSERT_EQ(qs.size(), 1u) << c;
    callers.insert(qs[0].words.at(1));
    EXPECT_TRUE(k.conn_closed(c));
  }
  EXPECT_EQ(callers, std::set<uint64_t>(side->created.begin(), side->created.end()))
      << "each thread reports its own kernel thread";
  EXPECT_EQ(side->unmapped_slots.size(), 3u) << "joins freed the ended threads' slots";
  // A slot freed by a join may serve the next thread, so the same number can occur twice.
  // Multisets keep such repeats, and each creation needs an unmap of its own.
  std::multiset<uint64_t> created, unmapped(side->unmapped_slots.begin(), side->unmapped_slots.end());
  for (l4_cap_idx_t c : side->created)
    created.insert(l4_cap_slot(c));
  EXPECT_EQ(created, unmapped);
}

TEST_F(StartedTask, LostKernelEndsTheTaskWithALine) {
  // Only an ipc request loses the connection: it gets no reply and its connection is closed. Other
  // requests get the ordinary reply, so the task meets the loss in the middle of a call.
  k.set_handler([this](const Request &q) {
    Reply r;
    if (q.head.op == uint32_t(Sys_op::ipc)) {
      r.send = false;
      k.close_conn(q.conn);
    }
    return r;
  });
  Outcome o = run("lost");
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 127);
  EXPECT_NE(o.err.find("kernel connection lost"), std::string::npos) << o.err;
}

TEST_F(StartedTask, CrashReportsNothing) {
  k.set_handler([](const Request &) { return Reply{}; });
  Outcome o = run("abort");
  EXPECT_TRUE(WIFSIGNALED(o.status));
  // The end by a signal shows in the wait status alone; an exit request would wrongly present the
  // crash as an ordinary end.
  for (auto &q : on_conn(0))
    EXPECT_NE(q.head.op, uint32_t(Sys_op::exit));
}

TEST_F(StartedTask, BadDescriptorEndsTheTaskAtOnce) {
  // Spawned by hand, since run() would supply a valid descriptor and wait for a connection that is
  // never made here.
  std::string path = TEST_TASK_PATH;
  char mode[] = "return";
  char *argv[] = {path.data(), mode, nullptr};
  char env0[] = "L4HOST_FD=nonsense";
  char *envp[] = {env0, nullptr};
  pid_t pid = -1;
  int errp[2];
  ASSERT_EQ(pipe2(errp, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(errp[1]);
  int status = 0;
  // This wait has no watchdog; it relies on the task giving up as soon as it reads the variable.
  waitpid(pid, &status, 0);
  char buf[1024];
  ssize_t n = read(errp[0], buf, sizeof buf);
  close(errp[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  // A failed or empty read gives n <= 0 and is turned into an empty string, so the check fails
  // normally and no negative length is converted to a huge one.
  EXPECT_NE(std::string(buf, size_t(n > 0 ? n : 0)).find("L4HOST_FD"), std::string::npos);
}

}  // namespace
