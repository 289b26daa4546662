// "qvgate_reetime": the normal world's uptime and wall-clock time, asked
// from its agent.
#include "service.h"

namespace qvgate {

long TZ_reetime_server::op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  uint32_t op = 0;
  ios >> op;
  if (op != reetime::Op_uptime && op != reetime::Op_system_time) return -L4_ENOSYS;
  if (!rec_) return -L4_ENODEV;
  Nq_entry req;
  req.w0 = NQ_AGENT;
  req.w1 = kNqAgentTime;
  req.w2 = rec_->token;
  req.w3 = op == reetime::Op_uptime ? kNqTimeUptime : kNqTimeSystem;
  long r = agent_request(*rec_, req, ports_);
  if (r != 0) return r;
  uint64_t seconds = rec_->value.load(std::memory_order_relaxed);
  uint64_t nanoseconds = rec_->value2.load(std::memory_order_relaxed);
  ios << seconds << uint64_t(nanoseconds / 1000);
  return 0;
}

}  // namespace qvgate
