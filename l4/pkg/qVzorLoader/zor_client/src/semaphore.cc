// Kernel semaphore down and up as the buffer and zor_mutex protocols use them.
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

#include "zor_marshal.h"

namespace zor {

long sem_down(L4::Cap<L4::Semaphore> s) {
  if (!s.is_valid()) return -L4_EINVAL;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0;
  l4_msgtag_t const t = l4_ipc_call(s.cap(), u, l4_msgtag(L4_PROTO_SEMAPHORE, 1, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return -(L4_EIPC_LO + l4_ipc_error_code(u));
  return t.label() < 0 ? t.label() : 0;
}

void sem_up(L4::Cap<L4::Semaphore> s) {
  if (!s.is_valid()) return;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 0;  // a missing word reads as zero too; be explicit
  (void)l4_ipc_send(s.cap(), u, l4_msgtag(L4_PROTO_IRQ, 0, 0, 0), L4_IPC_BOTH_TIMEOUT_0);
}

}  // namespace zor
