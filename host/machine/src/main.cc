// host_machine: boots a machine and runs one program as its first task.
//   host_machine [--ktrace] [--log] [--clock-scale F] program [args...]
// Exits with the task's exit value (low 8 bits), or 128 + signal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <host_machine/machine.h>

int main(int argc, char **argv) {
  host::Machine_config cfg;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--ktrace")) {
      cfg.ktrace = true;
    } else if (!std::strcmp(argv[i], "--log")) {
      cfg.echo_log = true;
    } else if (!std::strcmp(argv[i], "--clock-scale") && i + 1 < argc) {
      cfg.clock_scale = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ktrace] [--log] [--clock-scale F] program [args...]\n", argv[0]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--ktrace] [--log] [--clock-scale F] program [args...]\n", argv[0]);
    return 2;
  }
  host::Machine m(cfg);
  host::Task_spec spec;
  spec.program = argv[i];
  for (int j = i + 1; j < argc; ++j)
    spec.args.push_back(argv[j]);
  host::Task_ref t = m.create_task(spec);
  if (!t.valid() || !m.start(t)) {
    std::fprintf(stderr, "host_machine: cannot start %s\n", argv[i]);
    return 1;
  }
  for (;;) {
    auto e = m.wait_exit(t, std::chrono::hours(24));
    if (!e) continue;
    if (e->how == host::Task_exit::How::signaled || e->how == host::Task_exit::How::killed)
      return 128 + int(e->value);
    return int(e->value & 0xff);
  }
}
