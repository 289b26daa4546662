// The platform calls that ta_buffer.cc makes when it creates a buffer
// (never in the fuzz target, which only reads and writes one): each stops
// the program if it is reached.
#include <cstdlib>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/utcb.h>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>

#include <zor_marshal.h>

extern "C" {
l4_msgtag_t l4_ipc_call(l4_cap_idx_t, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept {
  std::abort();
}
l4_msgtag_t l4_ipc_send(l4_cap_idx_t, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept {
  std::abort();
}
l4_utcb_t *l4_utcb() noexcept {
  std::abort();
}
l4re_env_t *l4re_env() noexcept {
  std::abort();
}
l4_cap_idx_t l4re_util_cap_alloc(void) noexcept {
  std::abort();
}
void l4re_util_cap_free(l4_cap_idx_t) noexcept {
  std::abort();
}
void l4re_util_cap_free_um(l4_cap_idx_t) noexcept {
  std::abort();
}
}  // extern "C"

namespace L4Re::Detail {
long local_attach(l4_addr_t *, unsigned long, unsigned long, l4_cap_idx_t, l4_addr_t,
                  unsigned char) noexcept {
  std::abort();
}
long local_detach(l4_addr_t, l4_cap_idx_t *) noexcept {
  std::abort();
}
}  // namespace L4Re::Detail

namespace zor {
void sem_up(L4::Cap<L4::Semaphore>) {
  std::abort();
}
}  // namespace zor
