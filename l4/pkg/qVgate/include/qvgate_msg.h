// The gateway's message service "qvgate_msg": the secure services report
// their start-up through it, and secure tasks ask for the two monitor calls
// of message 69. The message label is not examined.
//
// Request: u64 code at byte 0 (a message shorter than 8 bytes is answered
// -38), then
//   From_service            u64 status at byte 8 (0 when absent)
//   From_tee, *_finish      nothing
//   Monitor                 u32 value at byte 8 (absent counts as 0)
// Reply: label 0 with one u32 0 (Monitor with a value other than 0 and 1:
// label 0 without words); another code: -38.
#pragma once

#include <cstdint>

namespace qvgate::msg {

inline constexpr char kService[] = "qvgate_msg";
inline constexpr long kLabel = 0;  // what clients send

enum Code : uint64_t {
  From_service = 65,         // a service reports its status
  From_tee = 66,             // the core TEE reports
  From_service_finish = 67,  // the core-services stage is over
  From_tee_finish = 68,      // the core-TEE stage is over
  Monitor = 69,              // message 69: value 1 or 0 to the monitor
};

inline constexpr unsigned long kMinRequestBytes = sizeof(uint64_t);  // the code

// Byte offsets of the request.
inline constexpr unsigned long kCodeOffset = 0;
inline constexpr unsigned long kArgOffset = 8;  // status (u64) or value (u32)

// The u32 of the reply.
inline constexpr uint32_t kReplyOk = 0;

}  // namespace qvgate::msg
