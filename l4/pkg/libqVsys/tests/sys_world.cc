#include "sys_world.h"

#include <gtest/gtest.h>

#include <host_machine/test_process.h>

#include "qvmap_task.h"

namespace qvsys_test {

Sys_world *g_world = nullptr;

namespace {

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

class World_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_world = new Sys_world;
    host::Machine &m = g_world->m;
    std::string why;
    const qvmap_test::Qvmap_task q = qvmap_test::start_qvmap(m, &why);
    ASSERT_TRUE(q.task.valid()) << why;
    g_world->qvmap = q.task;
    host::Task_spec s;
    s.tag = "qvsys_test";
    s.caps = {{"qvmap_map", q.map, L4_CAP_FPAGE_RW},
              {"qvmap_map_ns", q.map_ns, L4_CAP_FPAGE_RW},
              {kSmcGate, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {kEchoGate, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {kFullName, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
    g_world->self = host::adopt_test_process(m, s, &why);
    ASSERT_TRUE(g_world->self.valid()) << why;
  }
  void TearDown() override {
    delete g_world;
    g_world = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new World_env);

}  // namespace

Sys_world::Sys_world() : m(quiet()) {}

}  // namespace qvsys_test
