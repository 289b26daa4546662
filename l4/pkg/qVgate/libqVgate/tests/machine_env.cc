// The machine of the library's tests: this process is a local task with
// the gateway's three service gates, served by a fake of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <host_machine/test_process.h>

#include "fake_gateway.h"

namespace {

std::unique_ptr<host::Test_machine> g_world;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g_world = host::adopt_test_process(
        "qvgate_client_test",
        [](host::Machine &m, host::Task_spec &s) {
          for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
            s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
        },
        &why);
    ASSERT_TRUE(g_world) << why;
    qvgate_test::g_gateway = new qvgate_test::Fake_gateway;
  }
  void TearDown() override {
    delete qvgate_test::g_gateway;
    qvgate_test::g_gateway = nullptr;
    g_world.reset();
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

}  // namespace
