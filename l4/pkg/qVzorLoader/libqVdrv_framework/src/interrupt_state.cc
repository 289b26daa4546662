// set_irq_state: the driver's interrupt routed to the secure side, routed
// back to the normal world, or a software interrupt triggered, through the
// gateway's "qvgate_irq_state" service.
#include <cstring>

#include <dolk_drv.h>
#include <qVio.h>
#include <qvgate_irq_state.h>

#include "log.h"

namespace {
constexpr char kSrc[] = "interrupt_state";
namespace irq_state = qvgate::irq_state;
}  // namespace

extern "C" int set_irq_state(uint32_t irq, uint32_t state, uint32_t arg) {
  if (state < irq_state::Op_set_fiq || state > irq_state::Op_trigger_sgi) {
    DRV_ERR(kSrc, "unsupported state %d\n", static_cast<int>(state));
    return 1;
  }
  l4_cap_idx_t gate = L4_INVALID_CAP;
  if (qv_sys_cap_get(irq_state::kService, &gate) != QV_SYS_OK) {
    DRV_ERR(kSrc, "can not find cap [%s]\n", irq_state::kService);
    return 1;
  }
  // The data bytes: u8 operation, u32 interrupt, u32 argument (unaligned).
  sys_ipc_msg msg{};
  msg.data_len = irq_state::kRequestDataLen;
  msg.cap_len = 0;
  msg.data[0] = static_cast<uint8_t>(state);
  std::memcpy(&msg.data[offsetof(irq_state::Request_data, irq)], &irq, sizeof irq);
  std::memcpy(&msg.data[offsetof(irq_state::Request_data, arg)], &arg, sizeof arg);
  if (const int32_t r = qv_sys_ipc_call(gate, &msg, -1); r != 0) {
    DRV_ERR(kSrc, "ipc communiction fail [error code %d]\n", r);
    return 2;
  }
  return 0;
}
