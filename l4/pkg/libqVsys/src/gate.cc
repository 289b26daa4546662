// IPC gates for drivers: created through the environment's factory or
// bound later, each with the caller's label shifted left by 2 (the two low
// bits of a received label are the kernel's).
#include <qVio.h>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

#include "print.h"

extern "C" {

int32_t qv_sys_ipc_gate_create(l4_cap_idx_t thread, uint64_t label, l4_cap_idx_t *out) {
  if (out == nullptr) {
    QVSYS_PRINT(" parameter  invalid\n");
    return QV_SYS_EBADARG;
  }
  if (l4_is_invalid_cap(thread)) {
    QVSYS_PRINT(" thread cap is invalid\n");
    return QV_SYS_EINVALCAP;
  }
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return QV_SYS_ENOMEM;
  l4_utcb_t *u = l4_utcb();
  const l4_msgtag_t t = l4_factory_create_gate_u(l4re_env()->factory, slot, thread, label << 2, u);
  const long r = l4_error_u(t, u);
  if (r != 0) {
    QVSYS_PRINT("create ipc gate failed [system code %ld] \n", r);
    l4re_util_cap_free_um(slot);
    return QV_SYS_EMAP;
  }
  *out = slot;
  return QV_SYS_OK;
}

int32_t qv_sys_ipc_gate_bind(l4_cap_idx_t gate, l4_cap_idx_t thread, uint64_t label) {
  if (qv_sys_cap_verify(thread) != QV_SYS_OK) {
    QVSYS_PRINT(" ec cap is error\n");
    return QV_SYS_EINVALCAP;
  }
  if (qv_sys_cap_verify(gate) != QV_SYS_OK) {
    QVSYS_PRINT(" ipc cap invalid\n");
    return QV_SYS_EINVALCAP;
  }
  l4_utcb_t *u = l4_utcb();
  const long r = l4_error_u(l4_ipc_gate_bind_thread_u(gate, thread, label << 2, u), u);
  if (r != 0) {
    QVSYS_PRINT(" bind ipc fail[system code %ld]\n", r);
    return QV_SYS_EMAP;
  }
  return QV_SYS_OK;
}

}  // extern "C"
