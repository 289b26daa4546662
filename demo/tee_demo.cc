// The main job: boots a machine and runs the demo task pair on it. The
// echo server task serves a gate; the client task calls it, checks every
// answer and prints the result; the demo waits for both to end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <host_machine/machine.h>

#include "demo_proto.h"

#ifndef DEMO_BIN_DIR
#error "DEMO_BIN_DIR must name the folder of the demo's task programs"
#endif

namespace {

int fail(const char *what) {
  std::fprintf(stderr, "tee_demo: %s\n", what);
  return 1;
}

const char *describe(const host::Task_exit &e, std::string &buf) {
  switch (e.how) {
    case host::Task_exit::How::exit_call:
    case host::Task_exit::How::exited:
      buf = "exit value " + std::to_string(e.value);
      break;
    case host::Task_exit::How::signaled:
      buf = "killed by signal " + std::to_string(e.value);
      break;
    case host::Task_exit::How::killed:
      buf = "killed by the machine";
      break;
  }
  return buf.c_str();
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Passed on as text; the client parses it and turns 0 or a non-number into one round.
  std::string rounds = argc > 1 ? argv[1] : "1000";
  host::Machine machine;
  std::printf("tee_demo: machine booted in %s\n", machine.work_dir().c_str());

  host::Obj_ref gate = machine.create_gate();
  if (!gate.valid()) return fail("cannot create the demo gate");

  host::Task_spec server;
  server.program = std::string(DEMO_BIN_DIR) + "/demo_echo_server";
  // Both tasks get the same gate under the same name, but the server's entry alone carries the
  // extra object rights it needs to bind itself.
  server.caps.push_back({demo::kGateName, gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
  host::Task_spec client;
  client.program = std::string(DEMO_BIN_DIR) + "/demo_echo_client";
  client.args = {rounds};
  client.caps.push_back({demo::kGateName, gate, L4_CAP_FPAGE_RW, 0, 0});

  host::Task_ref s = machine.create_task(server);
  host::Task_ref c = machine.create_task(client);
  if (!s.valid() || !c.valid()) return fail("cannot create the demo tasks");
  if (!machine.start(s) || !machine.start(c)) return fail("cannot start the demo tasks");

  std::string buf;
  // The client is awaited first because its last message tells the server to quit. A client that
  // fails early sends none, so the server's wait below runs out after 5 s and the server is
  // killed.
  auto ce = machine.wait_exit(c, std::chrono::seconds(30));
  if (!ce) {
    machine.kill(c);
    machine.kill(s);
    return fail("the client did not finish within 30 s");
  }
  std::printf("tee_demo: client ended (%s)\n", describe(*ce, buf));
  auto se = machine.wait_exit(s, std::chrono::seconds(5));
  if (!se) {
    machine.kill(s);
    return fail("the server did not quit");
  }
  std::printf("tee_demo: server ended (%s)\n", describe(*se, buf));
  // For a task ended by a signal, value is the signal number, which is not 0, so a crash counts as
  // a failure too.
  bool ok = ce->value == 0 && se->value == 0;
  std::printf("tee_demo: %s\n", ok ? "demo passed" : "demo FAILED");
  return ok ? 0 : 1;
}
