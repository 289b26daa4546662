// The machine of the TA-to-TA client tests: this process is a local task
// whose initial capabilities hold "ta_manager" and "ta_mutex", served by
// a Fake_loader; the TA runtime's globals the client API reads.
#include <host_machine/test_environment.h>

#include <tee_ta_api.h>

#include "fake_loader.h"
#include "ta_client_env.h"

extern "C" {
TEE_UUID zor_uuid;
zor::Tee_secure_info tee_secure_info;
}

namespace zor {
void set_control_thread() noexcept {}
bool on_control_thread() noexcept {
  return zor_test::g_on_control_thread.load();
}
}  // namespace zor

namespace zor_test {

std::atomic<bool> g_on_control_thread{false};
Fake_loader *g_loader = nullptr;

namespace {

// The machine and the loader's thread stay until the program ends.
[[maybe_unused]] host::Test_machine_environment *const g_env = host::add_test_machine_environment(
    "ta_client_test",
    {.fill =
         [](host::Machine &m, host::Task_spec &s) {
           for (char const *name : {"ta_manager", "ta_mutex"})
             s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
         },
     .up =
         [] {
           zor_uuid = *zor::uuid_from_hex("0102030405060708090a0b0c0d0e0f81");
           g_loader = new Fake_loader;
         },
     .down = {},
     .keep_until_exit = true});

}  // namespace
}  // namespace zor_test
