// The IPC waits of this process held blocked in the kernel while pages
// move into RAM in place (host_runtime/page_move.h).
#include "page_move.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <host_runtime/page_move.h>
#include <host_sched/spin.h>

namespace host_runtime {

namespace {

constexpr int kSlots = 256;
std::atomic<pid_t> g_waiters[kSlots];  // threads in an IPC wait (0: free)
std::atomic<int> g_holds{0};

pid_t own_tid() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether thread `tid` of this process is blocked in a recvmsg without
// MSG_DONTWAIT: /proc's "syscall" line is the number and the arguments.
bool blocked_in_receive(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the thread is gone
  char line[256];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  char *p = line;
  const long nr = std::strtol(p, &p, 10);
  if (nr != SYS_recvmsg) return false;
  unsigned long long arg[3] = {};
  for (unsigned long long &a : arg)
    a = std::strtoull(p, &p, 16);
  return (arg[2] & MSG_DONTWAIT) == 0;
}

}  // namespace

int enter_wait(pid_t tid) noexcept {
  for (int i = 0; i < kSlots; ++i) {
    pid_t free = 0;
    if (g_waiters[i].compare_exchange_strong(free, tid)) return i;
  }
  return -1;  // too many: this wait does not poll
}

void leave_wait(int slot) noexcept {
  if (slot >= 0) g_waiters[slot].store(0);
}

bool waits_held() noexcept {
  return g_holds.load() != 0;
}

}  // namespace host_runtime

extern "C" {

void host_runtime_hold_waits() noexcept {
  using namespace host_runtime;
  g_holds.fetch_add(1);
  const pid_t self = own_tid();
  const uint64_t end = host::sched::now_ns() + 1'000'000'000ull;
  for (int i = 0; i < kSlots; ++i) {
    const pid_t tid = g_waiters[i].load();
    if (tid == 0 || tid == self) continue;
    while (g_waiters[i].load() == tid && !blocked_in_receive(tid) && host::sched::now_ns() < end)
      sched_yield();
  }
}

void host_runtime_release_waits() noexcept {
  host_runtime::g_holds.fetch_sub(1);
}

}  // extern "C"
