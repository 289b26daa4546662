// The machine of the tests: this process is a local task of it.
#include <gtest/gtest.h>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>

namespace {

struct World {
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  host::Task_ref self;
};
World *g_world = nullptr;

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_world = new World;
    host::Task_spec s;
    s.tag = "zor_client_test";
    g_world->self = g_world->m.create_local_task(s);
    ASSERT_TRUE(g_world->self.valid());
    auto lt = g_world->m.attach_current_thread(g_world->self);
    ASSERT_TRUE(lt.has_value());
    ASSERT_EQ(host_runtime_adopt_process(lt->fd), 0);
  }
  void TearDown() override {
    delete g_world;
    g_world = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

}  // namespace
