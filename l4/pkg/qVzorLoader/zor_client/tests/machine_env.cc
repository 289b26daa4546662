// The machine of the tests: this process is a local task of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <host_machine/test_process.h>

namespace {

std::unique_ptr<host::Test_machine> g_world;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g_world = host::adopt_test_process("zor_client_test", nullptr, &why);
    ASSERT_TRUE(g_world) << why;
  }
  void TearDown() override { g_world.reset(); }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

}  // namespace
