// Lines "rom/l4re" writes for the operator: to the task's log capability,
// or, when the task has none that answers, to standard error and the
// machine's log capture.
#pragma once

namespace host::l4re {

// One line "l4re: <text>" (printf format, no newline needed).
void report(const char *fmt, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace host::l4re
