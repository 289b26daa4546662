// A GoogleTest environment for a test program that is a local task of its
// own machine: before the first test it makes the machine and adopts the
// process (adopt_test_process), then runs `up`; after the last test it runs
// `down` and ends the machine, unless the machine is to stay until the
// program ends (for servers of the test that run until then).
//
//   [[maybe_unused]] host::Test_machine_environment *const g_env =
//       host::add_test_machine_environment("my_test", {.fill = [](host::Machine &m, host::Task_spec &s) {
//         s.caps.push_back({"svc", m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
//       }});
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <host_machine/test_process.h>

namespace host {

class Test_machine_environment : public ::testing::Environment {
 public:
  struct Hooks {
    std::function<void(Machine &, Task_spec &)> fill;  // completes the local task's description
    std::function<void()> up;                          // after the adoption
    std::function<void()> down;                        // before the machine ends
    bool keep_until_exit = false;                      // the machine outlives the last test
  };

  Test_machine_environment(std::string tag, Hooks hooks);
  void SetUp() override;
  void TearDown() override;

  // The machine and this process's task (valid between SetUp and TearDown).
  [[nodiscard]] Test_machine &world() const { return *world_; }

 private:
  std::string tag_;
  Hooks hooks_;
  std::unique_ptr<Test_machine> world_;
};

// Registers an environment with GoogleTest, which owns it.
Test_machine_environment *add_test_machine_environment(std::string tag,
                                                       Test_machine_environment::Hooks hooks = {});

}  // namespace host
