// Capabilities of the driver's task: validity, initial capabilities by
// name, release of slots.
#include <qVio.h>

#include <cstring>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/kernel_objects.h>

#include <cstdio>

#include "print.h"

namespace {
constexpr size_t kNameMax = sizeof(l4re_env_cap_entry_t::name);
}  // namespace

extern "C" {

int32_t qv_sys_cap_verify(l4_cap_idx_t cap) {
  if (l4_is_invalid_cap(cap)) {
    QVSYS_PRINT(" Capability is invalid!\n");
    return QV_SYS_EINVALCAP;
  }
  const long r = l4_error(l4_task_cap_valid(L4_BASE_TASK_CAP, cap));
  if (r <= 0) {
    QVSYS_PRINT(" Validate capability [False] %ld \n", r);
    return QV_SYS_EINVALCAP;
  }
  return QV_SYS_OK;
}

int32_t qv_sys_cap_get(const char *name, l4_cap_idx_t *out) {
  if (name == nullptr || out == nullptr) {
    std::printf("Parameter is error ");
    return QV_SYS_EBADARG;
  }
  const size_t len = std::strlen(name);
  if (len > kNameMax) {
    std::printf("Cap name too long [%d]\n", static_cast<int>(len));
    return QV_SYS_EBADARG;
  }
  const l4_cap_idx_t cap = l4re_env_get_cap(name);
  if (qv_sys_cap_verify(cap) != QV_SYS_OK) {
    std::printf("No CAP Named '%s'in ENV [0x%lx]\n", name, static_cast<unsigned long>(cap));
    return QV_SYS_ENOCAP;
  }
  *out = cap;
  return QV_SYS_OK;
}

int32_t qv_sys_cap_del(l4_cap_idx_t cap) {
  l4re_util_cap_free_um(cap);
  return QV_SYS_OK;
}

l4_cap_idx_t qv_sys_main_thread_cap_get(void) {
  const l4re_env_t *env = l4re_env();
  return env != nullptr ? env->main_thread : L4_INVALID_CAP;
}

}  // extern "C"
