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
constexpr l4_umword_t kListEnd = ~l4_umword_t{0};

// The entry's name equals `name` over its length and, when the name is
// shorter than the field, the entry's name ends there.
bool name_matches(const l4re_env_cap_entry_t &e, const char *name, size_t len) {
  if (std::memcmp(e.name, name, len) != 0) return false;
  return len == kNameMax || e.name[len] == '\0';
}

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
  l4_cap_idx_t cap = L4_INVALID_CAP;
  const l4re_env_t *env = l4re_env();
  for (const l4re_env_cap_entry_t *e = env != nullptr ? env->caps : nullptr;
       e != nullptr && e->flags != kListEnd; ++e) {
    if (name_matches(*e, name, len)) {
      cap = e->cap;
      break;
    }
  }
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
