// The machine of the library's tests: this process is a local task with
// the gateway's three service gates, served by a fake of its own.
#include <gtest/gtest.h>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>

#include "fake_gateway.h"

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
    host::Machine &m = g_world->m;
    host::Task_spec s;
    s.tag = "qvgate_client_test";
    for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    g_world->self = m.create_local_task(s);
    ASSERT_TRUE(g_world->self.valid());
    auto lt = m.attach_current_thread(g_world->self);
    ASSERT_TRUE(lt.has_value());
    ASSERT_EQ(host_runtime_adopt_process(lt->fd), 0);
    qvgate_test::g_gateway = new qvgate_test::Fake_gateway;
  }
  void TearDown() override {
    delete qvgate_test::g_gateway;
    qvgate_test::g_gateway = nullptr;
    delete g_world;
    g_world = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

}  // namespace
