/*
 * Sends the requests that are not IPC and turns their answers into results or negative errors.
 * sys_plain_view is the common path: it builds the header, exchanges packets through transact and
 * checks the answer with decode_reply. Its view points into the thread's reply buffer, so callers
 * must use or copy it before their next request. sys_hello and sys_thread_connect add the handling
 * of received descriptors, while sys_exit_notice bypasses this path and works directly on the
 * descriptor it is given.
 */
#include "sys.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <host_runtime/sys.h>
#include <l4/sys/ipc.h>

#include "diag.h"
#include "packet.h"

namespace host_runtime {

using host_wire::Sys_op;

constexpr int kExitReplyWaitMs = 1000;

long sys_plain_view(uint32_t op, uint64_t dest, const void *payload, size_t len, Reply_view *r, int *fds,
                    unsigned max_fds, unsigned *n_fds) noexcept {
  Errno_keeper keep_errno;
  if (n_fds) *n_fds = 0;
  // This bound also keeps the length within the 32-bit payload field.
  if (len > host_wire::kMaxPacket - sizeof(host_wire::Sys_request)) return -L4_EMSGTOOLONG;
  Thread_state &ts = thread_state();
  uint8_t head[sizeof(host_wire::Sys_request)];
  (void)encode_plain_request(head, Sys_op(op), dest, uint32_t(len));
  iovec iov[2] = {{head, sizeof head}, {const_cast<void *>(payload), len}};
  unsigned got_fds = 0;
  long n = transact(ts, "system call", iov, len ? 2 : 1, fds, max_fds, &got_fds);
  if (n < 0) return n;
  if (decode_reply(ts.rcv, size_t(n), r) != 0) {
    // The caller sees a count of 0 on this path, so nobody else would close these.
    for (unsigned i = 0; i < got_fds; ++i)
      close(fds[i]);
    Diag_line().str("malformed reply to system call ").dec(op).thread().emit();
    return -L4_EINVAL;
  }
  // Set before the error test: a refused request can still have brought descriptors, and the
  // caller must close them.
  if (n_fds) *n_fds = got_fds;
  if (r->head.error) return -(L4_EIPC_LO + long(r->head.error & L4_IPC_ERROR_MASK));
  return r->head.tag.label();
}

long sys_plain(uint32_t op, uint64_t dest, const void *payload, size_t len, void *reply, size_t reply_cap,
               size_t *reply_len) noexcept {
  if (reply_len) *reply_len = 0;
  // Zeroed so that the magic shows whether decode_reply filled the view. A negative rc alone
  // cannot tell, since an answered request may also carry an error or a negative label.
  Reply_view r{};
  long rc = sys_plain_view(op, dest, payload, len, &r, nullptr, 0, nullptr);
  if (r.head.magic != host_wire::kMagic) return rc;  // no reply
  // Reports the full length even when the copy is cut: a 100-byte payload with reply_cap 64 gives
  // 100 here and 64 bytes in reply.
  if (reply_len) *reply_len = r.payload_len;
  if (reply) memcpy(reply, r.payload, r.payload_len < reply_cap ? r.payload_len : reply_cap);
  return rc;
}

namespace {

void close_all(int *fds, unsigned n) noexcept {
  for (unsigned i = 0; i < n; ++i)
    close(fds[i]);
}

}  // namespace

int sys_hello(Boot_info *out, int *ram_fd, int *kip_fd) noexcept {
  int fds[kMaxFds];
  unsigned n_fds = 0;
  Reply_view r;
  long rc = sys_plain_view(uint32_t(Sys_op::hello), 0, nullptr, 0, &r, fds, kMaxFds, &n_fds);
  if (rc < 0) {
    close_all(fds, n_fds);
    // Other failures, a negative label among them, become -L4_EIO.
    return rc == -L4_EINVAL || rc == -L4_EMSGTOOLONG ? -L4_EINVAL : -L4_EIO;
  }
  if (n_fds != 2) {
    close_all(fds, n_fds);
    Diag_line().str("hello reply carried ").dec(n_fds).str(" descriptors, expected RAM and KIP").emit();
    return -L4_EINVAL;
  }
  // The payload is parsed in the reply buffer, before another request
  // reuses it.
  int prc = parse_boot_info(r.payload, r.payload_len, out);
  if (prc != 0) {
    close_all(fds, n_fds);
    Diag_line().str("malformed boot information (").dec(r.payload_len).str(" bytes)").emit();
    return prc;
  }
  *ram_fd = fds[0];
  *kip_fd = fds[1];
  // Both descriptors now belong to the caller; the failure paths above closed whatever had
  // arrived.
  return 0;
}

int sys_thread_connect(l4_cap_idx_t thread) noexcept {
  int fds[kMaxFds];
  unsigned n_fds = 0;
  Reply_view r;
  long rc = sys_plain_view(uint32_t(Sys_op::thread_connect), thread, nullptr, 0, &r, fds, kMaxFds, &n_fds);
  if (rc < 0 || n_fds != 1) {
    close_all(fds, n_fds);
    // A label of 0 returned here would read as descriptor 0.
    if (rc >= 0) rc = -L4_EINVAL;
    Diag_line().str("no connection for thread ").hex(thread).str(" (").dec(rc).str(")").thread().emit();
    return int(rc);
  }
  return fds[0];
}

// The exit value travels in the header's dest field, with no payload.
void sys_exit_notice(int fd, uint64_t value, bool await_reply) noexcept {
  Errno_keeper keep_errno;
  uint8_t head[sizeof(host_wire::Sys_request)];
  (void)encode_plain_request(head, Sys_op::exit, value, 0);
  iovec iov{head, sizeof head};
  send_only(fd, &iov, 1);
  if (!await_reply) return;
  // The answer only says the kernel has the value; a kernel that is busy
  // going away does not hold the exit up for long.
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, kExitReplyWaitMs)) < 0 && errno == EINTR) {
  }
  // A hang-up without data skips the read.
  if (n == 1 && (p.revents & POLLIN)) {
    uint8_t reply[sizeof(host_wire::Sys_reply)];
    while (recv(fd, reply, sizeof reply, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace host_runtime

extern "C" long host_sys_call(uint32_t op, uint64_t dest, const void *payload, size_t len, void *reply,
                              size_t reply_cap, size_t *reply_len) noexcept {
  if (op == uint32_t(host_wire::Sys_op::ipc) || op == uint32_t(host_wire::Sys_op::hello) ||
      op == uint32_t(host_wire::Sys_op::thread_connect) || op == uint32_t(host_wire::Sys_op::exit))
    return -L4_EINVAL;  // these have their own calls; descriptors would be lost
  return host_runtime::sys_plain(op, dest, payload, len, reply, reply_cap, reply_len);
}
