// The CPUs a machine runs on. L4HOST_CPUS holds a CPU list ("0-3,8,10-11");
// the machine's kernel applies it to every thread of the machine process
// when it starts, task processes inherit it, and the runtime of every task
// applies it again at its start (so a task started from elsewhere keeps to
// it as well). Unset or empty: no restriction.
#pragma once

#include <sched.h>

namespace host::sched {

inline constexpr const char *kCpusEnv = "L4HOST_CPUS";

// Parses a CPU list: comma-separated CPU numbers and ranges "a-b" (a <= b),
// each below CPU_SETSIZE; at least one CPU. False for anything else.
[[nodiscard]] bool parse_cpu_list(const char *text, cpu_set_t *out) noexcept;

// Restricts every thread of this process to `set`. 0, or -errno of the
// first thread that could not be moved.
[[nodiscard]] int restrict_process(const cpu_set_t &set) noexcept;

// L4HOST_CPUS applied to this process: 0 when it is unset or was applied,
// -EINVAL for a malformed list, otherwise -errno (for instance EINVAL when
// none of its CPUs exists).
[[nodiscard]] int apply_cpu_env() noexcept;

}  // namespace host::sched
