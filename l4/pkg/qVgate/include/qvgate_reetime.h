// The gateway's REE time service "qvgate_reetime": protocol 70 (message
// label), a u32 opcode in the first word.
//
//   Op_uptime        the normal world's uptime
//   Op_system_time   the normal world's wall-clock time
//   other opcodes    -38
// Both answer label 0 with Time_reply once the agent has answered. A
// message without any word is answered -1001, one with another label -39;
// the platform's meta protocol (label -21) is answered for protocol 70.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvgate::reetime {

inline constexpr char kService[] = "qvgate_reetime";
inline constexpr long kProtocol = 70;

enum Op : uint32_t {
  Op_uptime = 0,
  Op_system_time = 1,
};

// The reply words.
struct Time_reply {
  uint64_t seconds;
  uint64_t micros;
};
static_assert(offsetof(Time_reply, seconds) == 0);
static_assert(offsetof(Time_reply, micros) == 8);
inline constexpr unsigned kTimeReplyWords = 2;

}  // namespace qvgate::reetime
