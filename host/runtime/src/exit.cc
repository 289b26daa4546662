#include "exit.h"

#include <atomic>

#include <host_runtime/adopt.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>

#include "connection.h"
#include "process.h"
#include "sys.h"

namespace host_runtime {

namespace {

constinit std::atomic<bool> g_exit_reported{false};

// Parent protocol: opcode 0 (signal) in the low half of word 0, the
// signal number in word 1, its value in word 2.
constexpr unsigned kParentOpSignal = 0;
constexpr l4_umword_t kSignalExit = 0;
constexpr uint64_t kParentSendTimeoutUs = 1'000'000;

}  // namespace

void exit_handler(int status, void *) noexcept {
  host_runtime_report_exit(long(status));
}

}  // namespace host_runtime

extern "C" void host_runtime_report_exit(long value) noexcept {
  using namespace host_runtime;
  if (g_exit_reported.exchange(true)) return;
  Thread_state &ts = thread_state();
  const l4_cap_idx_t parent = l4re_env()->parent;
  if (ts.connected && !ts.lost && l4_is_valid_cap(parent)) {
    l4_utcb_t *u = &ts.utcb;
    u->mrs.mr[0] = kParentOpSignal;
    u->mrs.mr[1] = kSignalExit;
    u->mrs.mr[2] = l4_umword_t(value);
    (void)l4_ipc_send(parent, u, l4_msgtag(L4RE_PROTO_PARENT, 3, 0, 0),
                      l4_timeout(l4_timeout_rel_us(kParentSendTimeoutUs), L4_IPC_TIMEOUT_NEVER_16));
  }
  // A thread without a connection of its own ends the task over the main
  // thread's (the process is going away; nothing more is read from it).
  const int fd = ts.connected ? ts.fd : process().main_fd;
  if (fd >= 0 && !(ts.connected && ts.lost)) sys_exit_notice(fd, uint64_t(value), ts.connected);
}
