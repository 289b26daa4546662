// Which TEE driver a TEEC context talks to. A process registers its drivers
// by name before any client calls TEEC_InitializeContext; the name "" is the
// default (TEEC_InitializeContext with a null name). A context keeps its
// driver alive until it is finalized.
#pragma once

#include <memory>
#include <string>

#include "ree_driver/driver_core.h"

namespace ree_driver {

void teec_register_driver(const std::string &name, std::shared_ptr<Tee_driver_core> driver);
void teec_unregister_driver(const std::string &name);

// Translation of driver statuses into client results, with the origin
// TEEC_ORIGIN_API (the request was not sent) or TEEC_ORIGIN_COMMS.
struct Teec_error {
  uint32_t result;
  uint32_t origin;
};
[[nodiscard]] Teec_error teec_error_of(Status s);

}  // namespace ree_driver
