// libqVgate: messages to the gateway's "qvgate_msg" service.
#pragma once

#include <cstdint>

extern "C" {
// type 1: a service reports its status `value` (code 65); 2: code 66;
// 3: message 69 with `value`. The gateway's answer (0), or -1.
int send_msg_2_reeagent(int type, uint32_t value);
}
