// send_msg_2_reeagent: a message to the gateway's "qvgate_msg" service
// (label 0, u64 code and u64 value).
#include <qvgate_msg.h>
#include <vanu_msg.h>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>

#include "log.h"

namespace {

constexpr char kSource[] = "vanu_msg";
using qvgate::msg::kService;

// The message code of each type; 0 for types that have none.
uint64_t code_of(int type) {
  switch (type) {
    case 1:
      return qvgate::msg::From_service;  // a service reports its status
    case 2:
      return qvgate::msg::From_tee;
    case 3:
      return qvgate::msg::Monitor;  // message 69
    default:
      return 0;
  }
}

}  // namespace

extern "C" int send_msg_2_reeagent(int type, uint32_t value) {
  l4_cap_idx_t gate = l4re_env_get_cap(kService);
  if (l4_is_invalid_cap(gate)) {
    QVGATE_ERR(kSource, "Cannot get qvgate_msg cap.\n");
    return -1;
  }
  const uint64_t code = code_of(type);
  if (!code) {
    QVGATE_ERR(kSource, "Failed to send message to ree-agent.\n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = code;
  u->mrs.mr[1] = value;
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(qvgate::msg::kLabel, 2, 0, 0), L4_IPC_NEVER);
  if (t.has_error() || t.label() != 0) {
    QVGATE_ERR(kSource, "Failed to send message to ree-agent.\n");
    return -1;
  }
  return t.words() >= 1 ? int(uint32_t(u->mrs.mr[0])) : 0;
}
