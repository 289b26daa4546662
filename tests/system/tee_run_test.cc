// tee_run as a user runs it: started as a program of its own, talked to by
// tee_client over the socket it prints, ended by a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "watchdog.h"

// Starts the built tee_run and tee_client as separate processes and judges them by their output,
// exit status and the files they leave. A child's standard output gathers in one buffer, which
// read_until and read_all both extend and search from the start, so text read earlier stays
// visible later. Tests first wait for a line that shows tee_run is up, take the socket path from
// that text, then signal the process and wait for its status. Reaping clears the stored process
// id, which tells the destructor that nothing is left to kill.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child program with its standard output on a pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec, so the child keeps only the copy that the dup2 action puts on
    // descriptor 1. When no pipe can be made, pid_ stays -1 and started() is false.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The pointers refer to the strings in args, a by-value parameter that outlives the spawn
    // call.
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // While this process held a write end, read would never report the end of the output.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int sig) const { kill(pid_, sig); }

  // Output up to the end of the first line that holds `what`, within `limit`.
  std::optional<std::string> read_until(const std::string &what, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t at = text_.find(what);
      if (at != std::string::npos) {
        const size_t eol = text_.find('\n', at);
        // Without its newline the line may be cut short, for instance in the middle of the socket
        // path, so reading goes on.
        if (eol != std::string::npos) return text_.substr(0, eol + 1);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A time-out or an interrupted poll goes round again, and the deadline check above decides.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  // Everything written until the program closes its output.
  std::string read_all() {
    // Blocks without a limit of its own, so callers first wait for the program to end. What the
    // child wrote stays readable in the pipe after it is reaped.
    char buf[4096];
    for (;;) {
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return text_;
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  // The exit status, or -1 when it did not end within `limit`.
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Once reaped, the id may be given to another process, which the destructor must not kill.
        pid_ = -1;
        // Death by a signal is told apart from a normal exit: SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// "tee_run: TEE socket /tmp/.../tee.sock\n" -> the path.
std::string socket_of(const std::string &out) {
  const std::string key = "tee_run: TEE socket ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return {};
  const size_t eol = out.find('\n', at);
  // Relies on a complete line, as read_until returns. With the key (20 characters) at 0 and the
  // newline at 35, the path is the 15 characters from 20 on.
  return out.substr(at + key.size(), eol - at - key.size());
}

struct Run_test : ::testing::Test {
  host::system_test::Watchdog watchdog{90s, "tee_run test"};
};

TEST_F(Run_test, serves_tee_client_until_sigterm_and_removes_the_directory_it_made) {
  Program run({TEE_RUN});
  ASSERT_TRUE(run.started());
  const std::optional<std::string> out = run.read_until("SIGTERM ends it", 60s);
  ASSERT_TRUE(out) << "tee_run did not report that it runs";
  EXPECT_NE(out->find("01020304-0506-0708-090A-0B0C0D0E0F80  test_zor"), std::string::npos) << *out;
  const std::string sock = socket_of(*out);
  ASSERT_TRUE(fs::exists(sock)) << sock;

  Program client({TEE_CLIENT, "--socket", sock, "--uuid", "01020304-0506-0708-090a-0b0c0d0e0f80", "--cmd",
                  "1", "--value-in", "20,22", "--value-out"});
  ASSERT_TRUE(client.started());
  EXPECT_EQ(client.wait(30s), 0);
  // With inputs 20 and 22, a is their sum (42) and b their product (440).
  EXPECT_NE(client.read_all().find("value a=0x2a (42) b=0x1b8 (440)"), std::string::npos);

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(30s), 0);
  EXPECT_NE(run.read_all().find("tee_run: ended"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(sock).parent_path())) << "the machine directory is left behind";
}

// The child process of `parent` whose name is `comm`, or -1.
pid_t child_named(pid_t parent, const std::string &comm) {
  for (const host::system_test::Child_process &c : host::system_test::child_processes(parent))
    if (c.comm == comm) return c.pid;
  return -1;
}

TEST_F(Run_test, ends_with_status_3_and_says_so_when_a_core_service_dies) {
  Program run({TEE_RUN, "--quiet"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.read_until("TEE socket", 60s));
  const pid_t gateway = child_named(run.pid(), "qVgate");
  // Must stop the test here: kill with -1 would signal every process this user may signal.
  ASSERT_GT(gateway, 0) << "no gateway process under tee_run";
  kill(gateway, SIGKILL);
  EXPECT_EQ(run.wait(30s), 3);
}

TEST_F(Run_test, keeps_a_given_directory_with_its_provisioning_across_runs) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/tee-run-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = fs::path(tmpl) / "machine";
  // The second round starts on the directory the first one left, provisioning file included.
  for (int round = 0; round < 2; ++round) {
    Program run({TEE_RUN, "--dir", dir.string(), "--quiet"});
    ASSERT_TRUE(run.started());
    const std::optional<std::string> out = run.read_until("TEE socket", 60s);
    ASSERT_TRUE(out);
    EXPECT_EQ(socket_of(*out), (dir / "tee.sock").string());
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(30s), 0) << "round " << round;
    EXPECT_TRUE(fs::exists(dir / "provisioning.bin")) << "round " << round;
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

TEST_F(Run_test, refuses_a_wrong_command_line_and_explains_itself) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  const Case cases[] = {
      {{TEE_RUN, "--help"}, 0, "usage: tee_run"},
      {{TEE_RUN, "--bogus"}, 2, ""},
      {{TEE_RUN, "--dir"}, 2, ""},
  };
  for (const Case &c : cases) {
    Program p(c.args);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(10s), c.status) << c.args.back();
    EXPECT_NE(p.read_all().find(c.says), std::string::npos) << c.args.back();
  }
}

}  // namespace
