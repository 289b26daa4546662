// "qvgate_reetime": the normal world's uptime and wall-clock time, asked
// from its agent.
#include "service.h"

namespace qvgate {

namespace {
constexpr uint64_t kNanosPerMicro = 1000;
}  // namespace

int TZ_reetime_server::serve(Rights, L4::Ipc::Iostream &ios) {
  switch (read_opcode<uint32_t>(ios)) {
    case reetime::Op_uptime:
      return op_time(kNqTimeUptime, ios);
    case reetime::Op_system_time:
      return op_time(kNqTimeSystem, ios);
    default:
      return -L4_ENOSYS;
  }
}

int TZ_reetime_server::op_time(uint64_t clock, L4::Ipc::Iostream &ios) {
  if (!rec_) return -L4_ENODEV;
  Nq_entry req;
  req.w0 = NQ_AGENT;
  req.w1 = kNqAgentTime;
  req.w2 = rec_->token;
  req.w3 = clock;
  if (long r = agent_request(*rec_, req, ports_); r != 0) return int(r);
  uint64_t seconds = rec_->value.load(std::memory_order_relaxed);
  uint64_t nanoseconds = rec_->value2.load(std::memory_order_relaxed);
  ios << seconds << uint64_t(nanoseconds / kNanosPerMicro);
  return 0;
}

}  // namespace qvgate
