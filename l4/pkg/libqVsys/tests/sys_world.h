// The machine of the library's component tests: qVmap as a task, and this
// process as a driver-like local task with the initial capabilities the
// library looks for ("arm_smc" is a gate that a test thread serves, so the
// tests script the monitor's answers).
#pragma once

#include "driver_task_world.h"

namespace qvsys_test {

// Gates of this task, served by test threads.
inline constexpr const char *kSmcGate = "arm_smc";
inline constexpr const char *kEchoGate = "echo";
inline constexpr const char *kFullName = "qvgate_irq_state";  // 16 characters, no NUL in the entry

}  // namespace qvsys_test
