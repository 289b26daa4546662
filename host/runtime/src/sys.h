// The transport's non-IPC requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot_info.h"
#include "connection.h"
#include "packet.h"

namespace host_runtime {

// Hello on the calling thread's connection: parses the boot information
// into *out and returns the RAM and KIP memfds. Returns 0 or a negative
// platform error (-L4_EINVAL for a malformed reply, -L4_EIO when the
// kernel refused).
[[nodiscard]] int sys_hello(Boot_info *out, int *ram_fd, int *kip_fd) noexcept;

// A new connection bound to kernel thread `thread` of this task; the
// descriptor, or a negative platform error.
[[nodiscard]] int sys_thread_connect(l4_cap_idx_t thread) noexcept;

// Tells the kernel the task ends with `value` over `fd`; waits a bounded
// time for the answer when `await_reply` (the caller owns `fd`'s next
// reply: it is the calling thread's own connection).
void sys_exit_notice(int fd, uint64_t value, bool await_reply) noexcept;

// One request with payload and the reply's payload; see host_sys_call.
[[nodiscard]] long sys_plain(uint32_t op, uint64_t dest, const void *payload, size_t len, void *reply,
                             size_t reply_cap, size_t *reply_len) noexcept;
// The same, leaving the checked reply in the thread's reply buffer (valid
// until its next request) and taking descriptors sent with it.
[[nodiscard]] long sys_plain_view(uint32_t op, uint64_t dest, const void *payload, size_t len, Reply_view *r,
                                  int *fds, unsigned max_fds, unsigned *n_fds) noexcept;

}  // namespace host_runtime
