#include "drv_world.h"

#include <gtest/gtest.h>

#include <host_machine/test_process.h>
#include <ta_config.h>

#include "qvmap_task.h"

// What the runtime and the image would supply.
extern "C" {
zor::Tee_secure_info tee_secure_info;
}

namespace {

zor::Ta_config g_cfg = [] {
  zor::Ta_config c{};
  c.type = zor::kTaConfigType;
  c.length = zor::kTaConfigSize;
  c.ta_type = zor::kTaTypeDriver;
  c.ta_id = drv_test::kTaId;
  return c;
}();

}  // namespace

extern "C" {
const zor::Ta_config *const _ta_cfg = &g_cfg;
}

namespace drv_test {

Drv_world *g_world = nullptr;

namespace {

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

class World_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_world = new Drv_world;
    host::Machine &m = g_world->m;
    std::string why;
    const qvmap_test::Qvmap_task q = qvmap_test::start_qvmap(m, &why);
    ASSERT_TRUE(q.task.valid()) << why;
    g_world->qvmap = q.task;
    host::Task_spec s;
    s.tag = "drv_test";
    s.caps = {{"qvmap_map", q.map, L4_CAP_FPAGE_RW},
              {"qvmap_map_ns", q.map_ns, L4_CAP_FPAGE_RW},
              {kTaManager, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {kFakeService, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {kIrqState, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
              {"icu", m.icu(), L4_CAP_FPAGE_RWS}};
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

Drv_world::Drv_world() : m(quiet()) {}

}  // namespace drv_test
