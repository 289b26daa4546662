// Runs a program of the build as a test drives it: its standard output and
// error captured together, TEE_SOCKET removed from its environment (and the
// test's own variables added), and a watchdog that kills it when it has not
// ended in time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace tee_socket {

struct Program_run {
  int status = -1;     // exit status; -1: killed by the watchdog or a signal, or not started
  std::string output;  // standard output and error
  std::chrono::steady_clock::duration took{};
};

// Runs `program` with `args` and `env` ("NAME=value") on top of this
// process's environment; kills it when it has not ended after `limit`.
inline Program_run run_program(const std::string &program, const std::vector<std::string> &args,
                               std::chrono::seconds limit, const std::vector<std::string> &env = {}) {
  Program_run run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made before the fork: the child of a threaded process only calls
  // what is safe there.
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("TEE_SOCKET=", 0) != 0) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char *> envp;
  for (std::string &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  const auto deadline = start + limit;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.took = std::chrono::steady_clock::now() - start;
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

}  // namespace tee_socket
