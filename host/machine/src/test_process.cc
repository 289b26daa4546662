/*
 * Turns the running test process into a local task of a machine. One overload makes a machine with
 * log echo off, lets the caller complete the spec and passes both to the other, which creates the
 * task, attaches the calling thread and hands its connection to the runtime.
 */
#include <host_machine/test_process.h>

#include <host_runtime/adopt.h>

namespace host {

namespace {
Machine_config quiet() {
  Machine_config c;
  c.echo_log = false;
  return c;
}
}  // namespace

Test_machine::Test_machine() : m(quiet()) {}

Task_ref adopt_test_process(Machine &m, const Task_spec &spec, std::string *why) {
  auto fail = [why](const char *what) {
    if (why) *why = what;
    return Task_ref{};
  };
  Task_ref self = m.create_local_task(spec);
  if (!self.valid()) return fail("the machine refused the local task");
  auto lt = m.attach_current_thread(self);
  if (!lt) return fail("cannot attach the test thread to the local task");
  if (host_runtime_adopt_process(lt->fd) != 0) return fail("cannot adopt the test process");
  return self;
}

std::unique_ptr<Test_machine> adopt_test_process(const std::string &tag,
                                                 const std::function<void(Machine &, Task_spec &)> &fill,
                                                 std::string *why) {
  auto w = std::make_unique<Test_machine>();
  Task_spec s;
  s.tag = tag;
  // Runs before the task is created, so objects made here can still go into its capability list.
  if (fill) fill(w->m, s);
  w->self = adopt_test_process(w->m, s, why);
  if (!w->self.valid()) return nullptr;
  return w;
}

}  // namespace host
