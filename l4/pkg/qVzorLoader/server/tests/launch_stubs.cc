// Collaborators of the launch as the launch tests need them: the exception
// server the program starts, the ta_manager's per-TA gate and the ta_mutex
// service (one test gate each).
#include <atomic>

#include <l4/re/env>

#include "app_task.h"
#include "global.h"
#include "launch_world.h"
#include "zor_mutex_server.h"

namespace Global {
ZorLoader::Server exception_server;
}

namespace launch_test {
std::atomic<int> ta_manager_gates_made{0};
std::atomic<int> ta_manager_gates_dropped{0};
}  // namespace launch_test

namespace {
// Gates of the test task that nobody serves: the tests only map them.
L4::Cap<void> test_gate(const char *name) {
  return L4Re::Env::env()->get_cap<void>(name);
}
}  // namespace

namespace ZorMgmt {

L4::Cap<void> ta_manager_gate_for(ZorLoader::App_task *) {
  ++launch_test::ta_manager_gates_made;
  return test_gate("test_tam");
}

void drop_ta_manager_gate(ZorLoader::App_task *) {
  ++launch_test::ta_manager_gates_dropped;
}

L4::Cap<void> Zor_mutex_server::instance() {
  return test_gate("test_tmx");
}

}  // namespace ZorMgmt
