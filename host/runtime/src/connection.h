// The calling thread's kernel connection and UTCB, and the one primitive
// every system call uses: send one request packet, receive one reply.
//
// Nothing here allocates or locks once a connection is installed: the
// path is used from signal handlers of the thread that owns it.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <cstddef>
#include <cstdint>

#include <host_sched/spin.h>
#include <l4/sys/utcb.h>
#include <wire/wire.h>

namespace host_runtime {

inline constexpr size_t kRcvBytes = host_wire::kMaxPacket;
inline constexpr unsigned kMaxFds = 4;

struct Thread_state {
  l4_utcb_t utcb;
  uint8_t *rcv;      // reply buffer of kRcvBytes, mapped with the connection
  l4_cap_idx_t cap;  // this thread's kernel thread
  int fd;
  pid_t tid;  // the host thread that installed the connection (its waits' registration)
  bool connected;
  bool lost;       // the kernel closed the connection (adopted threads)
  bool owns_slot;  // cap came from the allocator (pthread_create)
  // How long each kind of wait for the kernel's answer spins first.
  host::sched::Spin_budget call_spin;         // the reply of a call to a server
  host::sched::Spin_budget kernel_call_spin;  // the reply of a call with a kernel protocol's label
  host::sched::Spin_budget wait_spin;         // the next request of an open wait
  host::sched::Spin_budget receive_spin;      // a closed wait (semaphore, IRQ, one sender)
  host::sched::Spin_budget send_spin;         // a send's rendezvous
};

// The calling thread's state (initial-exec TLS, zero-initialised).
Thread_state &thread_state() noexcept;

// Makes `fd` the calling thread's connection for kernel thread `cap`.
// Returns 0 or -L4_ENOMEM (no reply buffer); -L4_EBUSY when the thread
// already has one.
[[nodiscard]] int install_connection(int fd, l4_cap_idx_t cap, bool owns_slot) noexcept;
// Detaches the connection and returns its descriptor (-1 without one).
int uninstall_connection() noexcept;

// Result of a transaction: reply length (> 0) in ts.rcv, or a negative
// platform error: -L4_ENOENT without a connection, -L4_EIO when the kernel
// went away (fatal for tasks the kernel started: the process ends),
// -L4_EMSGTOOLONG for a reply that did not fit. With `spin`, the wait for
// the reply polls for that site's budget before it blocks.
[[nodiscard]] long transact(Thread_state &ts, const char *what, const iovec *iov, int iovcnt,
                            int *fds = nullptr, unsigned max_fds = 0, unsigned *n_fds = nullptr,
                            host::sched::Spin_budget *spin = nullptr) noexcept;

// Sends a request for which no reply is awaited (the exit notice).
void send_only(int fd, const iovec *iov, int iovcnt) noexcept;

// Keeps errno as the caller had it (IPC may run inside a signal handler).
class Errno_keeper {
 public:
  Errno_keeper() noexcept;
  ~Errno_keeper();
  Errno_keeper(const Errno_keeper &) = delete;
  Errno_keeper &operator=(const Errno_keeper &) = delete;

 private:
  int saved_;
};

}  // namespace host_runtime
