// Null calls through the task runtime (l4_ipc_call) from the calling thread
// to a null server task: the measurement ipc_bench and zor_bench share.
#pragma once

#include <string>

#include <host_machine/machine.h>

#include "bench_support/latency.h"

namespace bench {

// Null calls to a server task running `null_server` (which binds its
// "bench" gate and stops at a message with label 1), timed per call and
// reported under `name`.
void runtime_null_ipc(benchmark::State &st, host::Machine &m, const std::string &null_server,
                      const std::string &name);

}  // namespace bench
