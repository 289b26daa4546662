// The main job: boots the TEE with its built-in defaults (the start-up
// program with the default description, the gateway, the mapping server,
// the loader, the normal world) and runs the demo client against it as a
// program of its own, through the machine's TEE socket.
//
//   zor_demo
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "system_boot.h"

#ifndef DEMO_CLIENT
#error "DEMO_CLIENT must name the demo client program"
#endif

extern char **environ;

namespace {

int fail(const std::string &what) {
  std::fprintf(stderr, "zor_demo: %s\n", what.c_str());
  return 1;
}

// The client's exit status, or -1 when it did not end within `limit` (then it is killed).
int run_client(const std::string &socket, std::chrono::seconds limit) {
  std::string prog = DEMO_CLIENT;
  char *argv[] = {prog.data(), const_cast<char *>(socket.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr const char *kUsage =
      "usage: zor_demo\n"
      "  Boots the TEE with its built-in defaults and runs the demo client against\n"
      "  the test TA test_zor over the TEE socket; tee_run keeps a TEE running.\n";
  if (argc > 1) {
    const std::string a = argv[1];
    const bool help = argc == 2 && (a == "--help" || a == "-h");
    if (!help) std::fprintf(stderr, "zor_demo: unknown argument '%s'\n", a.c_str());
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  std::string error;
  auto system = tee_system::Booted_system::boot({}, &error);
  if (!system) return fail(error);
  const std::string socket = system->nw().socket_path().string();
  std::printf("zor_demo: TEE booted in %s; the client connects to %s\n", system->machine().work_dir().c_str(),
              socket.c_str());
  const int rc = run_client(socket, std::chrono::seconds(60));
  if (rc != 0) return fail(rc < 0 ? "the demo client did not finish" : "the demo client failed");
  std::printf("zor_demo: demo passed\n");
  return 0;
}
