#include "monitor_probe.h"

#include <host_monitor/monitor.h>

#include "ree_nw/normal_world.h"

namespace host::test {

bool startup_reported_done(Normal_world &nw) {
  return nw.monitor().startup_state() == Startup_state::done;
}

std::optional<std::pair<uint64_t, uint64_t>> last_queue_memory_answer(Normal_world &nw) {
  const auto r = nw.monitor().records(smc::kQueueMemory);
  // Before the first such call there is no record, and back() on an empty list would be undefined.
  if (r.empty()) return std::nullopt;
  return std::make_pair(r.back().out[1], r.back().out[2]);
}

uint64_t doorbell_count(Normal_world &nw) {
  return nw.monitor().doorbell_count();
}
uint64_t call_count(Normal_world &nw, uint32_t fid) {
  return nw.monitor().call_count(fid);
}

void monitor_call(Normal_world &nw, uint32_t fid) {
  // The function identifier travels in word 0; the answer is dropped.
  const uint64_t in[8] = {fid, 0, 0, 0, 0, 0, 0, 0};
  uint64_t out[4];
  nw.monitor().call(in, out);
}

Provisioning provisioning_of(Normal_world &nw) {
  return nw.monitor().provisioning();
}

}  // namespace host::test
