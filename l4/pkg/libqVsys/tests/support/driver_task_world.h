// The machine of a driver-like task's component tests: qVmap as a task of
// it, and this test process as a local task that holds qVmap's two client
// gates ("qvmap_map", "qvmap_map_ns"), a new gate for each name the tests
// serve with test threads, and whatever else the test program adds (the
// interrupt controller, say).
//
//   [[maybe_unused]] host::Test_machine_environment *const g_env =
//       qvsys_test::add_driver_task_environment("my_test", {"svc"});
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <host_machine/test_environment.h>

namespace qvsys_test {

// Registers the environment with GoogleTest (once per test program). The
// gates are created in the order given, after qVmap's; `more` then adds
// further capabilities to the task's description.
host::Test_machine_environment *add_driver_task_environment(
    std::string tag, std::vector<std::string> gates,
    std::function<void(host::Machine &, host::Task_spec &)> more = {});

// The machine and this process's task while the environment is up; null
// before the first test and after the last.
[[nodiscard]] host::Test_machine *world();

// A test that gives back what it took: this process's capability slots
// and the machine's dataspaces count as before once the memory settled.
class Driver_task_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  unsigned slots_ = 0;
  size_t dataspaces_ = 0;
};

}  // namespace qvsys_test
