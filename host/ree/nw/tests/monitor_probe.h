// What the tests read from the normal world's monitor, in a file of its own
// so that the tests need not include the monitor's header.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <host_monitor/provisioning.h>

namespace host {
class Normal_world;
}

namespace host::test {

[[nodiscard]] bool startup_reported_done(Normal_world &nw);
// x1 and x2 of the monitor's last answer to the queue-memory SMC.
[[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> last_queue_memory_answer(Normal_world &nw);
[[nodiscard]] uint64_t doorbell_count(Normal_world &nw);
[[nodiscard]] uint64_t call_count(Normal_world &nw, uint32_t fid);
// One SMC without arguments, as the secure side would make it.
void monitor_call(Normal_world &nw, uint32_t fid);
[[nodiscard]] Provisioning provisioning_of(Normal_world &nw);

}  // namespace host::test
