// "qvgate_irq_state": secure drivers route an interrupt as FIQ or IRQ or
// trigger a software interrupt; the gateway passes it to the monitor.
#include <cstring>

#include "log.h"
#include "service.h"

namespace qvgate {

namespace {

// The request record: the data length byte (0 when the message is empty),
// the capability count, and the data bytes the message carries, at most
// irq_state::kDataMax of them; bytes it lacks are 0.
irq_state::Request_data read_request(L4::Ipc::Iostream &ios) {
  uint8_t len = 0, caps = 0;
  ios >> len >> caps;
  QVGATE_DETAIL("data_len [%d]\n\n", int(len));
  if (len > irq_state::kDataMax) {
    QVGATE_ERR("service", "[ERROR] Data len more than [0x20][0x%x]\n\n", unsigned(len));
    len = irq_state::kDataMax;
  }
  uint8_t bytes[irq_state::kDataMax] = {};
  for (unsigned i = 0; i < len; ++i)
    ios >> bytes[i];
  irq_state::Request_data d;
  std::memcpy(&d, bytes, sizeof d);
  return d;
}

uint32_t u32_at(const uint8_t (&b)[4]) {
  uint32_t v = 0;
  std::memcpy(&v, b, sizeof v);
  return v;
}

}  // namespace

int TZ_drm_server::serve(Rights, L4::Ipc::Iostream &ios) {
  const irq_state::Request_data d = read_request(ios);
  const uint32_t irq = u32_at(d.irq), arg = u32_at(d.arg);
  QVGATE_DETAIL("TZ_drm_server opcode(%d) ..irq(%d)..\n", int(d.op), int(irq));
  switch (d.op) {
    case irq_state::Op_set_fiq:
      QVGATE_DETAIL("Set interrupt as FIQ[start]\n");
      (void)op_route(SMC_SET_FIQ, irq, &arg);
      QVGATE_DETAIL("Set interrupt as FIQ[end]\n");
      break;
    case irq_state::Op_set_irq:
      QVGATE_DETAIL("set interrupt as IRQ[start]\n");
      (void)op_route(SMC_SET_IRQ, irq, &arg);
      QVGATE_DETAIL("set interrupt as IRQ[end]\n");
      break;
    case irq_state::Op_trigger_sgi:
      QVGATE_DETAIL("trigger software interrupt [start]\n");
      (void)op_route(SMC_TRIGGER_SGI, irq, nullptr);
      QVGATE_DETAIL("trigger software interrupt [end]\n");
      break;
    case irq_state::Op_set_ppi_fiq:
      QVGATE_ERR("service", "Set PPI as FIQ[start]\n");
      (void)op_route(SMC_SET_PPI_FIQ, irq, nullptr);
      QVGATE_ERR("service", "Set PPI as FIQ[end]\n");
      break;
    case irq_state::Op_set_ppi_irq:
      QVGATE_ERR("service", "set PPI as IRQ[start]\n");
      (void)op_route(SMC_SET_PPI_IRQ, irq, nullptr);
      QVGATE_ERR("service", "set PPI as IRQ[end]\n");
      break;
    default:
      return -L4_ENOSYS;
  }
  // The monitor's answer is not the client's: the status is always 0.
  const irq_state::Reply reply{irq_state::kReplyDataLen, 0, {0, 0}, 0};
  ios << reply.data_len << reply.cap_count << reply.status;
  return 0;
}

int TZ_drm_server::op_route(uint32_t smc, uint32_t irq, const uint32_t *arg) {
  uint64_t x1 = irq, x2 = arg ? *arg : 0;
  return ports_.smc(smc, &x1, arg ? &x2 : nullptr, nullptr);
}

}  // namespace qvgate
