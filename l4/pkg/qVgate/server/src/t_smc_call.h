// Secure-monitor calls of the gateway: IPC calls to the initial capability
// "arm_smc" (label -24, eight words: function identifier and x1..x7; the
// reply carries x0..x3).
#pragma once

#include <cstdint>

#include <l4/sys/types.h>

namespace qvgate {

enum Smc_function_id : uint32_t {
  SMC_POLL = 0x33000000,             // the two polling threads
  SMC_OUT_RING_NOTIFY = 0x33000002,  // the out ring has new entries
  SMC_QUEUE_MEMORY = 0x33000008,     // x1: physical address, x2: size
  SMC_STARTUP_FAILED = 0x3300000A,
  SMC_IRQ_NUMBER = 0x33000100,  // x0: the notification interrupt, negative for none
  SMC_STARTUP_DONE = 0xB2000007,
  SMC_MSG69_VALUE1 = 0xB2000003,
  SMC_MSG69_VALUE0 = 0xB2000004,
  SMC_SET_FIQ = 0xB200000D,      // x1 interrupt, x2 argument
  SMC_SET_IRQ = 0xB200000E,      // x1 interrupt, x2 argument
  SMC_TRIGGER_SGI = 0xB2000012,  // x1 interrupt
  SMC_SET_PPI_FIQ = 0xB2000013,  // x1 interrupt
  SMC_SET_PPI_IRQ = 0xB2000014,  // x1 interrupt
  SMC_SET_LOG_LEVEL = 0x10,      // x1 level 0..7
};

// One call. Each argument is optional and used both ways: a1 carries x1 in
// and x0 out, a2 x2 in and x1 out, a3 x3 in and x2 out (written back only
// on success). Returns 0, -1 when "arm_smc" is missing, -2 when the call
// failed (logged).
int do_smc_call(uint32_t id, uint64_t *a1 = nullptr, uint64_t *a2 = nullptr, uint64_t *a3 = nullptr);

// The signature of do_smc_call, for the callers that tests give another.
using Smc_call_fn = int (*)(uint32_t id, uint64_t *a1, uint64_t *a2, uint64_t *a3);

// The error of an SMC reply: -2000 minus the IPC error code, a negative
// label, -1001 for fewer than four words or items beyond the message
// registers, a nonzero label; 0 when the reply is usable.
[[nodiscard]] long smc_reply_error(l4_msgtag_t tag, l4_umword_t ipc_error_code);

}  // namespace qvgate
