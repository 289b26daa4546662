// Benchmark server task: answers every message on its "bench" gate with an
// empty reply, until a message with label 1 arrives.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

int main() {
  l4_cap_idx_t gate = l4re_env_get_cap("bench");
  if (l4_is_invalid_cap(gate)) return 2;
  if (l4_error(l4_ipc_gate_bind_thread(gate, l4re_this_thread_cap(), 0x10)) != 0) return 3;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  while (!tag.has_error() && tag.label() != 1)
    tag = l4_ipc_reply_and_wait(u, l4_msgtag(0, 0, 0, 0), &label, L4_IPC_NEVER);
  return 0;
}
