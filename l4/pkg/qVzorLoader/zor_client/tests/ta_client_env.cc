// The machine of the TA-to-TA client tests: this process is a local task
// whose initial capabilities hold "ta_manager" and "ta_mutex", served by
// a Fake_loader; the TA runtime's globals the client API reads.
#include <gtest/gtest.h>

#include <string>

#include <host_machine/test_process.h>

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

host::Test_machine *g_world = nullptr;  // stays until the program ends

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g_world = host::adopt_test_process(
                  "ta_client_test",
                  [](host::Machine &m, host::Task_spec &s) {
                    for (char const *name : {"ta_manager", "ta_mutex"})
                      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
                  },
                  &why)
                  .release();
    ASSERT_TRUE(g_world) << why;
    zor_uuid = *zor::uuid_from_hex("0102030405060708090a0b0c0d0e0f81");
    g_loader = new Fake_loader;
  }
  // The machine and the loader's thread stay until the program ends.
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace
}  // namespace zor_test
