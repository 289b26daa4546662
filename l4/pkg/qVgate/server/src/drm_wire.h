// The request and reply of "qvgate_irq_state": the driver IPC message
// record (data length, capability count, data bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvgate {

inline constexpr unsigned kDrmDataMax = 32;  // data bytes the service looks at

// The data bytes of a request (copied from message offset 2).
struct Drm_request_data {
  uint8_t op;      // 1 to 5
  uint8_t irq[4];  // u32 interrupt number, unaligned
  uint8_t arg[4];  // u32 argument, unaligned
  uint8_t rest[kDrmDataMax - 9];
};
static_assert(sizeof(Drm_request_data) == kDrmDataMax);
static_assert(offsetof(Drm_request_data, irq) == 1);
static_assert(offsetof(Drm_request_data, arg) == 5);

// The reply: one message word.
struct Drm_reply {
  uint8_t data_len;   // 4
  uint8_t cap_count;  // 0
  uint8_t pad[2];     // no meaning
  uint32_t status;    // 0
};
static_assert(sizeof(Drm_reply) == 8);
static_assert(offsetof(Drm_reply, status) == 4);

enum Drm_op : uint8_t {
  DRM_SET_FIQ = 1,
  DRM_SET_IRQ = 2,
  DRM_TRIGGER_SGI = 3,
  DRM_SET_PPI_FIQ = 4,
  DRM_SET_PPI_IRQ = 5,
};

}  // namespace qvgate
