// The machine of the tests: this process is a local task of it.
#include <host_machine/test_environment.h>

namespace {

[[maybe_unused]] host::Test_machine_environment *const g_env =
    host::add_test_machine_environment("zor_client_test");

}  // namespace
