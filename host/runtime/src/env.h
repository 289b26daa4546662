// The process's l4re_env_t and boot information.
#pragma once

#include "boot_info.h"

namespace host_runtime {

// Takes over the boot information (kept for the life of the process) and
// fills the environment from it.
void set_env_from_boot(const Boot_info &b) noexcept;
// Copies an environment given by a caller (adoption); the capability list
// is copied up to and including its end entry. Returns 0, -L4_EINVAL for
// a list without an end entry in kMaxBootCaps records, or -L4_ENOMEM.
[[nodiscard]] int set_env_copy(const l4re_env_t &env) noexcept;

}  // namespace host_runtime
