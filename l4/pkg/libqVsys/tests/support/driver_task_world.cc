#include "driver_task_world.h"

#include <utility>

#include <host_memory/memory.h>
#include <l4/re/c/util/cap_alloc.h>

#include "qvmap_task.h"

namespace qvsys_test {

namespace {

host::Test_machine_environment *g_env = nullptr;
host::Test_machine *g_up = nullptr;

}  // namespace

host::Test_machine_environment *add_driver_task_environment(
    std::string tag, std::vector<std::string> gates,
    std::function<void(host::Machine &, host::Task_spec &)> more) {
  host::Test_machine_environment::Hooks hooks;
  hooks.fill = [gates = std::move(gates), more = std::move(more)](host::Machine &m, host::Task_spec &s) {
    std::string why;
    const qvmap_test::Qvmap_task q = qvmap_test::start_qvmap(m, &why);
    // A failure here skips every test of the program and fails it.
    ASSERT_TRUE(q.task.valid()) << why;
    s.caps.push_back({"qvmap_map", q.map, L4_CAP_FPAGE_RW});
    s.caps.push_back({"qvmap_map_ns", q.map_ns, L4_CAP_FPAGE_RW});
    for (const std::string &name : gates)
      s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
    if (more) more(m, s);
  };
  hooks.up = [] { g_up = &g_env->world(); };
  hooks.down = [] { g_up = nullptr; };
  g_env = host::add_test_machine_environment(std::move(tag), std::move(hooks));
  return g_env;
}

host::Test_machine *world() {
  return g_up;
}

void Driver_task_test::SetUp() {
  ASSERT_NE(world(), nullptr);
  slots_ = l4re_util_cap_used();
  ASSERT_TRUE(world()->m.memory().settle());
  dataspaces_ = world()->m.memory().stats().dataspaces;
}

void Driver_task_test::TearDown() {
  EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots leaked";
  EXPECT_TRUE(world()->m.memory().settle());
  EXPECT_EQ(world()->m.memory().stats().dataspaces, dataspaces_) << "dataspaces leaked";
}

}  // namespace qvsys_test
