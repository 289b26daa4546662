// A test program's machine, with the test process adopted as one of its
// local tasks: the process's threads then reach the machine's kernel like
// any task's, through the platform API.
//
//   g = host::adopt_test_process("my_test", [](host::Machine &m, host::Task_spec &s) {
//     s.caps.push_back({"svc", m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
//   }, &why);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <host_machine/machine.h>

namespace host {

struct Test_machine {
  Machine m;      // log echo off
  Task_ref self;  // this process
  Test_machine();
};

// Creates the local task `spec` in `m` and adopts the calling thread and
// the process into it. An invalid reference, with the reason in `*why`,
// when any step fails.
[[nodiscard]] Task_ref adopt_test_process(Machine &m, const Task_spec &spec, std::string *why);

// Makes the machine, lets `fill` complete the local task's description
// (its tag is `tag`), creates the task and adopts the calling thread and
// the process into it. Null, with the reason in `*why`, when any step fails.
[[nodiscard]] std::unique_ptr<Test_machine> adopt_test_process(
    const std::string &tag, const std::function<void(Machine &, Task_spec &)> &fill, std::string *why);

}  // namespace host
