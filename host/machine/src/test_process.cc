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

std::unique_ptr<Test_machine> adopt_test_process(const std::string &tag,
                                                 const std::function<void(Machine &, Task_spec &)> &fill,
                                                 std::string *why) {
  auto fail = [why](const char *what) -> std::unique_ptr<Test_machine> {
    if (why) *why = what;
    return nullptr;
  };
  auto w = std::make_unique<Test_machine>();
  Task_spec s;
  s.tag = tag;
  if (fill) fill(w->m, s);
  w->self = w->m.create_local_task(s);
  if (!w->self.valid()) return fail("the machine refused the local task");
  auto lt = w->m.attach_current_thread(w->self);
  if (!lt) return fail("cannot attach the test thread to the local task");
  if (host_runtime_adopt_process(lt->fd) != 0) return fail("cannot adopt the test process");
  return w;
}

}  // namespace host
