// The task's environment: standard capabilities and the initial-capability
// list the task was started with.
#pragma once

#include <l4/sys/types.h>

// One entry of the initial-capability list. The list ends with an entry
// whose cap is L4_INVALID_CAP and whose flags are all ones.
struct l4re_env_cap_entry_t {
  l4_umword_t cap;
  l4_umword_t flags;
  char name[16];  // not necessarily NUL-terminated; compared over 16 bytes
};
static_assert(sizeof(l4re_env_cap_entry_t) == 32);

struct l4re_env_t {
  l4_cap_idx_t parent;
  l4_cap_idx_t rm;
  l4_cap_idx_t mem_alloc;
  l4_cap_idx_t log;
  l4_cap_idx_t main_thread;
  l4_cap_idx_t factory;
  l4_cap_idx_t scheduler;
  l4_cap_idx_t task;
  l4_cap_idx_t first_free_cap;  // first slot index the capability allocator owns
  l4re_env_cap_entry_t *caps;   // the raw initial-capability list
};

extern "C" {
l4re_env_t *l4re_env() noexcept;
// Looks a name up in the initial-capability list (16-byte comparison of a
// name padded with NULs); L4_INVALID_CAP when absent.
l4_cap_idx_t l4re_env_get_cap(const char *name) noexcept;
}
