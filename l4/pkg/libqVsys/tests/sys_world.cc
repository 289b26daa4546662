#include "sys_world.h"

namespace qvsys_test {
namespace {

[[maybe_unused]] host::Test_machine_environment *const g_env =
    add_driver_task_environment("qvsys_test", {kSmcGate, kEchoGate, kFullName});

}  // namespace
}  // namespace qvsys_test
