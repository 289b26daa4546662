/*
 * Holds the process's one environment and its boot information, and answers lookups in them.
 * Either setter replaces the environment: one from the boot record, the other from a caller's
 * copy, which leaves the boot arguments untouched. Before both, the capabilities read as invalid
 * and the lists as empty, so lookups work without a null check by the caller.
 */
#include "env.h"

#include <cstdlib>
#include <cstring>

#include <host_runtime/boot.h>

namespace host_runtime {

namespace {

constinit l4re_env_cap_entry_t g_no_caps[1] = {{L4_INVALID_CAP, ~0UL, {}}};

constinit l4re_env_t g_env = {
    L4_INVALID_CAP, L4_INVALID_CAP, L4_INVALID_CAP, L4_INVALID_CAP,          L4_INVALID_CAP,
    L4_INVALID_CAP, L4_INVALID_CAP, L4_INVALID_CAP, L4_BASE_FIRST_FREE_SLOT, g_no_caps,
};

constinit Boot_info g_boot = {};
constinit char *g_no_args[1] = {nullptr};

}  // namespace

void set_env_from_boot(const Boot_info &b) noexcept {
  // Copies the structure but not what its pointers refer to, so the argument, environment and
  // capability lists must outlive this call.
  g_boot = b;
  const uint64_t *c = b.head.std_caps;
  g_env.parent = c[0];
  g_env.rm = c[1];
  g_env.mem_alloc = c[2];
  g_env.log = c[3];
  g_env.main_thread = c[4];
  g_env.factory = c[5];
  g_env.scheduler = c[6];
  g_env.task = c[7];
  g_env.first_free_cap = c[8];
  g_env.caps = b.caps;
}

int set_env_copy(const l4re_env_t &env) noexcept {
  size_t n = 0;
  if (env.caps) {
    while (n < kMaxBootCaps && !is_end_entry(env.caps[n]))
      ++n;
    // Both failure returns come before g_env is written, so a refused copy leaves the former
    // environment in force.
    if (n == kMaxBootCaps) return -L4_EINVAL;
  }
  auto *caps = static_cast<l4re_env_cap_entry_t *>(malloc((n + 1) * sizeof(l4re_env_cap_entry_t)));
  if (!caps) return -L4_ENOMEM;
  if (n) memcpy(caps, env.caps, n * sizeof(l4re_env_cap_entry_t));
  caps[n] = g_no_caps[0];
  g_env = env;
  g_env.caps = caps;  // kept for the life of the process
  return 0;
}

}  // namespace host_runtime

extern "C" {

l4re_env_t *l4re_env() noexcept {
  return &host_runtime::g_env;
}

l4_cap_idx_t l4re_env_get_cap(const char *name) noexcept {
  if (!name) return L4_INVALID_CAP;
  // Looking at 17 bytes is enough to tell a full 16-character name from one that is too long,
  // without reading further.
  size_t len = strnlen(name, 17);
  if (len == 0 || len > 16) return L4_INVALID_CAP;
  char padded[16] = {};
  // Names compare as 16 zero-padded bytes: "log" becomes 3 letters and 13 zeros, so it does not
  // match an entry named "log2".
  memcpy(padded, name, len);
  for (const l4re_env_cap_entry_t *e = host_runtime::g_env.caps; e && !host_runtime::is_end_entry(*e); ++e)
    if (memcmp(e->name, padded, 16) == 0) return e->cap;
  return L4_INVALID_CAP;
}

char **host_boot_args(int *argc) noexcept {
  const host_runtime::Boot_info &b = host_runtime::g_boot;
  if (!b.argv) {
    if (argc) *argc = 0;
    return host_runtime::g_no_args;
  }
  if (argc) *argc = int(b.head.argc);
  return b.argv;
}

char **host_boot_env(void) noexcept {
  const host_runtime::Boot_info &b = host_runtime::g_boot;
  return b.envp ? b.envp : host_runtime::g_no_args;
}

}  // extern "C"
