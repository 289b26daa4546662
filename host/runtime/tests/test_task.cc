// A task program for the start-up tests: started with L4HOST_FD, it does
// what its first argument says.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <host_runtime/boot.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/thread.h>

namespace {

// One call to the test's kernel side; mr[0] carries `what`.
long call(l4_umword_t what) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = what;
  u->mrs.mr[1] = l4re_this_thread_cap();
  return l4_error(l4_ipc_call(0x31000, u, l4_msgtag(1, 2, 0, 0), L4_IPC_NEVER));
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  int boot_argc = 0;
  char **boot_argv = host_boot_args(&boot_argc);
  // The boot information carries the same arguments as the command line.
  if (boot_argc != argc) return 3;
  for (int i = 0; i < argc; ++i)
    if (strcmp(boot_argv[i], argv[i]) != 0) return 4;

  if (!strcmp(mode, "return")) {
    if (call(1) != 0) return 5;
    return 0xdead;
  }
  if (!strcmp(mode, "exit_in_thread")) {
    std::thread t([] { exit(0xbeef); });
    t.join();
    return 6;
  }
  if (!strcmp(mode, "threads")) {
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
      ts.emplace_back([i] { (void)call(100 + l4_umword_t(i)); });
    for (auto &t : ts)
      t.join();
    return 0;
  }
  if (!strcmp(mode, "lost")) {
    (void)call(2);  // the kernel side closes the connection instead of answering
    return 7;       // never reached
  }
  if (!strcmp(mode, "abort")) abort();
  return 2;
}
