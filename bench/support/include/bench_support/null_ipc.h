// The null IPC round trip between two tasks of one machine: a serving task
// process on a gate and a local client task whose kernel thread is the
// calling thread's. ipc_bench and zor_bench call through the runtime
// (runtime_null_ipc.h), the machine's own benchmark speaks the wire.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <host_machine/machine.h>

#include "bench_support/latency.h"

namespace bench {

class Null_ipc_rig {
 public:
  // The gate is named `gate_name` in both tasks; the server may bind it.
  Null_ipc_rig(host::Machine &m, const std::string &program, std::vector<std::string> args,
               const std::string &gate_name);
  ~Null_ipc_rig();  // kills both tasks and releases the gate
  Null_ipc_rig(const Null_ipc_rig &) = delete;
  Null_ipc_rig &operator=(const Null_ipc_rig &) = delete;

  [[nodiscard]] bool ok() const { return conn_.has_value(); }
  // The calling thread's connection (the caller owns and closes its fd).
  [[nodiscard]] const host::Local_thread &client() const { return *conn_; }
  [[nodiscard]] host::Task_ref server() const { return server_; }
  // The gate in the client task.
  static constexpr l4_cap_idx_t kGate = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);

 private:
  host::Machine &m_;
  host::Obj_ref gate_;
  host::Task_ref server_, client_;
  std::optional<host::Local_thread> conn_;
};

}  // namespace bench
