// "qvgate_irq_state": secure drivers route an interrupt as FIQ or IRQ or
// trigger a software interrupt; the gateway passes it to the monitor.
#include <cstring>

#include "drm_wire.h"
#include "log.h"
#include "service.h"

namespace qvgate {

int TZ_drm_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  uint8_t len = 0, caps = 0;  // 0 when the message is empty
  ios >> len >> caps;
  QVGATE_DETAIL("data_len [%d]\n\n", int(len));
  if (len > kDrmDataMax) {
    QVGATE_ERR("service", "[ERROR] Data len more than [0x20][0x%x]\n\n", unsigned(len));
    len = kDrmDataMax;
  }
  uint8_t bytes[kDrmDataMax] = {};
  for (unsigned i = 0; i < len; ++i)
    ios >> bytes[i];  // bytes the message lacks stay 0
  Drm_request_data d;
  std::memcpy(&d, bytes, sizeof d);
  uint32_t irq = 0, arg = 0;
  std::memcpy(&irq, d.irq, sizeof irq);
  std::memcpy(&arg, d.arg, sizeof arg);
  QVGATE_DETAIL("TZ_drm_server opcode(%d) ..irq(%d)..\n", int(d.op), int(irq));

  uint64_t x1 = irq, x2 = arg;
  switch (d.op) {
    case DRM_SET_FIQ:
      QVGATE_DETAIL("Set interrupt as FIQ[start]\n");
      (void)ports_.smc(SMC_SET_FIQ, &x1, &x2, nullptr);
      QVGATE_DETAIL("Set interrupt as FIQ[end]\n");
      break;
    case DRM_SET_IRQ:
      QVGATE_DETAIL("set interrupt as IRQ[start]\n");
      (void)ports_.smc(SMC_SET_IRQ, &x1, &x2, nullptr);
      QVGATE_DETAIL("set interrupt as IRQ[end]\n");
      break;
    case DRM_TRIGGER_SGI:
      QVGATE_DETAIL("trigger software interrupt [start]\n");
      (void)ports_.smc(SMC_TRIGGER_SGI, &x1, nullptr, nullptr);
      QVGATE_DETAIL("trigger software interrupt [end]\n");
      break;
    case DRM_SET_PPI_FIQ:
      QVGATE_ERR("service", "Set PPI as FIQ[start]\n");
      (void)ports_.smc(SMC_SET_PPI_FIQ, &x1, nullptr, nullptr);
      QVGATE_ERR("service", "Set PPI as FIQ[end]\n");
      break;
    case DRM_SET_PPI_IRQ:
      QVGATE_ERR("service", "set PPI as IRQ[start]\n");
      (void)ports_.smc(SMC_SET_PPI_IRQ, &x1, nullptr, nullptr);
      QVGATE_ERR("service", "set PPI as IRQ[end]\n");
      break;
    default:
      return -L4_ENOSYS;
  }
  Drm_reply reply{4, 0, {0, 0}, 0};
  ios << reply.data_len << reply.cap_count << reply.status;
  return 0;
}

}  // namespace qvgate
