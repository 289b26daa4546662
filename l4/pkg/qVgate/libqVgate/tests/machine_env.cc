// The machine of the library's tests: this process is a local task with
// the gateway's three service gates, served by a fake of its own.
#include <host_machine/test_environment.h>

#include "fake_gateway.h"

namespace {

[[maybe_unused]] host::Test_machine_environment *const g_env = host::add_test_machine_environment(
    "qvgate_client_test",
    {.fill =
         [](host::Machine &m, host::Task_spec &s) {
           for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
             s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
         },
     .up = [] { qvgate_test::g_gateway = new qvgate_test::Fake_gateway; },
     .down =
         [] {
           delete qvgate_test::g_gateway;
           qvgate_test::g_gateway = nullptr;
         }});

}  // namespace
