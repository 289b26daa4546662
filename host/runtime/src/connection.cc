/*
 * Keeps the connection state of each thread in thread-local storage and exchanges requests and
 * replies over the thread's socket. install_connection() must come first, since transact() refuses
 * a thread that is not connected. A reply lands in the thread's own rcv buffer, where the next one
 * overwrites it. When the connection breaks, a task started by the kernel ends; otherwise the
 * thread is marked lost and gets -L4_EIO until the connection is uninstalled.
 */
#include "connection.h"
#include "page_move.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "diag.h"
#include "process.h"

namespace host_runtime {

namespace {

// A thread that never connected has fd 0 here, not -1, so connected decides whether fd and cap
// mean anything. The initial-exec model reaches the variable without a call that might allocate.
constinit thread_local Thread_state tls_thread __attribute__((tls_model("initial-exec"))) = {};

constinit Process_state g_process;

// An err of 0 stands for a connection closed by the other end, and no errno is printed then. The
// lost flag limits the report to one per installed connection.
long lost_connection(Thread_state &ts, const char *what, int err) noexcept {
  if (process().started_by_kernel) fatal_kernel_gone(what);
  if (!ts.lost) {
    Diag_line d;
    d.str("kernel connection lost in ").str(what).thread();
    if (err) d.str(" errno ").dec(err);
    d.emit();
  }
  ts.lost = true;
  return -L4_EIO;
}

}  // namespace

Process_state &process() noexcept {
  return g_process;
}

Thread_state &thread_state() noexcept {
  return tls_thread;
}

int install_connection(int fd, l4_cap_idx_t cap, bool owns_slot) noexcept {
  Thread_state &ts = tls_thread;
  if (ts.connected) return -L4_EBUSY;
  // Mapping the buffer before any other field changes means that a failed mmap leaves the thread
  // unconnected, and a later call can try again.
  if (!ts.rcv) {
    void *p = mmap(nullptr, kRcvBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -L4_ENOMEM;
    ts.rcv = static_cast<uint8_t *>(p);
  }
  ts.fd = fd;
  ts.tid = gettid();
  ts.cap = cap;
  ts.owns_slot = owns_slot;
  ts.lost = false;
  ts.connected = true;
  return 0;
}

// The descriptor is returned still open, so closing it is up to the caller. The reply buffer is
// unmapped, which ends the use of any pointer into an earlier reply.
int uninstall_connection() noexcept {
  Thread_state &ts = tls_thread;
  if (!ts.connected) return -1;
  int fd = ts.fd;
  ts.connected = false;
  ts.lost = false;
  ts.owns_slot = false;
  ts.fd = -1;
  ts.cap = L4_INVALID_CAP;
  if (ts.rcv) {
    munmap(ts.rcv, kRcvBytes);
    ts.rcv = nullptr;
  }
  return fd;
}

long transact(Thread_state &ts, const char *what, const iovec *iov, int iovcnt, int *fds, unsigned max_fds,
              unsigned *n_fds, host::sched::Spin_budget *spin) noexcept {
  if (n_fds) *n_fds = 0;
  if (!ts.connected) return -L4_ENOENT;
  if (ts.lost) return -L4_EIO;

  msghdr sm{};
  sm.msg_iov = const_cast<iovec *>(iov);
  sm.msg_iovlen = size_t(iovcnt);
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, handled below as a lost connection,
    // instead of a SIGPIPE that could kill the process.
    if (sendmsg(ts.fd, &sm, MSG_NOSIGNAL) >= 0) break;
    if (errno == EINTR) continue;
    return lost_connection(ts, what, errno);
  }

  iovec riov{ts.rcv, kRcvBytes};
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msghdr rm{};
  rm.msg_iov = &riov;
  rm.msg_iovlen = 1;
  if (max_fds) {
    rm.msg_control = cbuf;
    rm.msg_controllen = sizeof cbuf;
  }
  // recvmsg() overwrites msg_controllen with the length it received, so look() restores this value
  // before each try.
  const socklen_t control_len = rm.msg_controllen;
  ssize_t n = -1;
  int err = 0;
  // One look at the connection: true when it ended the wait (a packet, the
  // end of the connection or an error other than "nothing yet").
  auto look = [&](int flags) {
    rm.msg_controllen = control_len;
    rm.msg_flags = 0;
    n = recvmsg(ts.fd, &rm, MSG_CMSG_CLOEXEC | flags);
    err = n < 0 ? errno : 0;
    return n >= 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK);
  };
  {
    // A page move of this process holds the polling (page_move.h): the wait
    // then blocks in the kernel, where it runs on none of its pages.
    const int slot = host_runtime::enter_wait(ts.tid);
    // Separates the two reasons for the callback to return true: a held wait has no packet yet and
    // must go on to the blocking look(0), while a finished look() has already set n and err.
    bool held = false;
    host::sched::Spin_budget unused;
    host::sched::Spin_wait wait(spin && slot >= 0 ? *spin : unused, spin && slot >= 0 ? spin->take() : 0);
    if (!wait.spin([&] {
          if (host_runtime::waits_held()) return held = true;
          return look(MSG_DONTWAIT);
        }) ||
        held) {
      while (!look(0)) {
      }
    }
    host_runtime::leave_wait(slot);
  }
  if (n == 0) return lost_connection(ts, what, 0);
  if (n < 0) return lost_connection(ts, what, err);

  unsigned got = 0;
  if (max_fds) {
    for (cmsghdr *c = CMSG_FIRSTHDR(&rm); c; c = CMSG_NXTHDR(&rm, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // With max_fds 1 and a message carrying 3 descriptors, the first is stored and the other two
      // are closed, as they would otherwise stay open in this process.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int f;
        memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
        if (got < max_fds)
          fds[got++] = f;
        else
          close(f);
      }
    }
  }
  // This path leaves the caller's count at 0, so the descriptors already stored have to be closed
  // here or nobody would.
  if (rm.msg_flags & MSG_TRUNC) {
    for (unsigned i = 0; i < got; ++i)
      close(fds[i]);
    Diag_line()
        .str("reply to ")
        .str(what)
        .str(" longer than ")
        .dec(long(kRcvBytes))
        .str(" bytes")
        .thread()
        .emit();
    return -L4_EMSGTOOLONG;
  }
  if (n_fds) *n_fds = got;
  return long(n);
}

void send_only(int fd, const iovec *iov, int iovcnt) noexcept {
  msghdr sm{};
  sm.msg_iov = const_cast<iovec *>(iov);
  sm.msg_iovlen = size_t(iovcnt);
  while (sendmsg(fd, &sm, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

Errno_keeper::Errno_keeper() noexcept : saved_(errno) {}
Errno_keeper::~Errno_keeper() {
  errno = saved_;
}

}  // namespace host_runtime

extern "C" l4_utcb_t *l4_utcb() noexcept {
  return &host_runtime::tls_thread.utcb;
}
