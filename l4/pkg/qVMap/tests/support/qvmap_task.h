// qVmap as a task of a test's machine: the program started with the
// machine's sigma0 and its two service gates, for tests and benchmarks
// that map the machine's RAM through it.
#pragma once

#include <string>

#include <host_machine/machine.h>

namespace qvmap_test {

struct Qvmap_task {
  host::Obj_ref map;     // "qvmap_map": secure and non-secure ranges
  host::Obj_ref map_ns;  // "qvmap_map_ns": non-secure ranges only
  host::Task_ref task;   // invalid when the start failed
};

// Creates and starts qVmap on `m`; the task is invalid, with the failed
// step in `*why`, when that fails. Clients get the gates with
// L4_CAP_FPAGE_RW (the server holds them with RWS).
[[nodiscard]] Qvmap_task start_qvmap(host::Machine &m, std::string *why = nullptr);

}  // namespace qvmap_test
