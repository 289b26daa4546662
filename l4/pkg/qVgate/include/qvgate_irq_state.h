// The gateway's interrupt-state service "qvgate_irq_state": secure drivers
// route an interrupt as FIQ or IRQ or trigger a software interrupt. The
// request is the driver IPC message record (u8 data length, u8 capability
// count, then the data bytes); the message label is not examined and an
// empty message is a record of length 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvgate::irq_state {

inline constexpr char kService[] = "qvgate_irq_state";

inline constexpr unsigned kDataMax = 32;    // data bytes the service looks at
inline constexpr unsigned kDataOffset = 2;  // of the data bytes in the message

// The data bytes of a request (copied from message offset 2; bytes the
// message lacks are 0).
struct Request_data {
  uint8_t op;      // Op
  uint8_t irq[4];  // u32 interrupt number, unaligned
  uint8_t arg[4];  // u32 argument, unaligned
  uint8_t rest[kDataMax - 9];
};
static_assert(sizeof(Request_data) == kDataMax);
static_assert(offsetof(Request_data, irq) == 1);
static_assert(offsetof(Request_data, arg) == 5);
inline constexpr uint8_t kRequestDataLen = 9;  // what a client sends

// The reply to operations 1 to 5: one message word, label 0.
struct Reply {
  uint8_t data_len;   // kReplyDataLen
  uint8_t cap_count;  // 0
  uint8_t pad[2];     // no meaning
  uint32_t status;    // 0
};
static_assert(sizeof(Reply) == 8);
static_assert(offsetof(Reply, status) == 4);
inline constexpr uint8_t kReplyDataLen = 4;

enum Op : uint8_t {
  Op_set_fiq = 1,
  Op_set_irq = 2,
  Op_trigger_sgi = 3,
  Op_set_ppi_fiq = 4,
  Op_set_ppi_irq = 5,
};

}  // namespace qvgate::irq_state
