#include "monitor_view.h"

#include <host_monitor/monitor.h>

#include "ree_nw/normal_world.h"

namespace host::system_test {

std::vector<Seen_smc> smc_calls(Normal_world &nw) {
  std::vector<Seen_smc> out;
  for (const Monitor_record &r : nw.monitor().records())
    out.push_back(Seen_smc{r.fid(), r.time_us, r.out});
  return out;
}

uint64_t poll_count(Normal_world &nw) {
  return nw.monitor().poll_count();
}

bool wait_for_calls(Normal_world &nw, uint32_t fid, uint64_t count, std::chrono::milliseconds timeout) {
  return nw.monitor().wait_for_calls(fid, count, timeout);
}

Seen_routing routing(Normal_world &nw, unsigned line) {
  Seen_routing r;
  r.to_secure = nw.monitor().routed_to_secure(line);
  if (const std::optional<Line_routing> l = nw.monitor().routing(line)) {
    r.set = true;
    r.argument = l->argument;
  }
  return r;
}

std::function<void(const uint64_t in[8], uint64_t out[4])> answering_irq_number(Normal_world &nw,
                                                                                int64_t irq) {
  return [&nw, irq](const uint64_t in[8], uint64_t out[4]) {
    nw.monitor().call(in, out);
    if (static_cast<uint32_t>(in[0]) == smc::kNotificationIrq) out[0] = static_cast<uint64_t>(irq);
  };
}

}  // namespace host::system_test
