// reetime_system_time and reetime_uptime: the normal world's clocks through
// the gateway's "qvgate_reetime" service (label 70, u32 opcode; the reply
// carries u64 seconds and u64 microseconds).
#include <vanu_reetime.h>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>

#include "log.h"

namespace {

constexpr char kSource[] = "vanu_reetime";
constexpr char kTimeService[] = "qvgate_reetime";
constexpr long kTimeProtocol = 70;
constexpr uint32_t kOpUptime = 0;
constexpr uint32_t kOpSystemTime = 1;

// Returns -1 for a null output pointer, -2 when the capability is absent and -3 when the call
// fails. The outputs are written only after a complete reply, so a failure leaves them as they
// were.
int ree_time(uint32_t op, uint64_t *seconds, uint64_t *micros) {
  if (!seconds || !micros) {
    QVGATE_ERR(kSource, "Failed! Invalid parameters.\n");
    return -1;
  }
  l4_cap_idx_t gate = l4re_env_get_cap(kTimeService);
  if (l4_is_invalid_cap(gate)) {
    QVGATE_ERR(kSource, "Failed! Could not get '%s' capability!\n", kTimeService);
    return -2;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(kTimeProtocol, 1, 0, 0), L4_IPC_NEVER);
  long err = l4_error_u(t, u);
  // Registers beyond the reply's words don't belong to the answer. A reply of one word would leave
  // mr[1] meaningless as microseconds, so it counts as a failure.
  if (err >= 0 && t.words() < 2) err = -L4_EMSGTOOSHORT;
  if (err < 0) {
    QVGATE_ERR(kSource, "Failed! Get reet system time, return %d\n", int(err));
    return -3;
  }
  *seconds = u->mrs.mr[0];
  *micros = u->mrs.mr[1];
  // The service's reply label, zero or positive here; callers test for negative values.
  return int(err);
}

}  // namespace

extern "C" int reetime_system_time(uint64_t *seconds, uint64_t *micros) {
  return ree_time(kOpSystemTime, seconds, micros);
}

extern "C" int reetime_uptime(uint64_t *seconds, uint64_t *micros) {
  return ree_time(kOpUptime, seconds, micros);
}
