// What the TEE socket's server needs to carry client requests: sessions,
// commands and their parameters, in the driver's terms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ree_driver/driver_core.h"

namespace host {

class Session_backend {
 public:
  virtual ~Session_backend() = default;
  [[nodiscard]] virtual ree_driver::Result<ree_driver::Tee_outcome> open_session(
      const ree_driver::Tee_uuid &ta, const ree_driver::Login &login,
      std::span<ree_driver::Tee_param> params) = 0;
  [[nodiscard]] virtual ree_driver::Result<ree_driver::Tee_outcome> invoke(
      uint32_t session, uint32_t func, std::span<ree_driver::Tee_param> params) = 0;
  [[nodiscard]] virtual ree_driver::Result<ree_driver::Tee_outcome> close_session(uint32_t session) = 0;
};

// Requests go to a TEE driver core.
class Driver_backend : public Session_backend {
 public:
  // Shares ownership, so the driver lives at least as long as this backend. The pointer must not
  // be null, since the calls below use it unchecked.
  explicit Driver_backend(std::shared_ptr<ree_driver::Tee_driver_core> driver) : driver_(std::move(driver)) {}
  ree_driver::Result<ree_driver::Tee_outcome> open_session(const ree_driver::Tee_uuid &ta,
                                                           const ree_driver::Login &login,
                                                           std::span<ree_driver::Tee_param> params) override {
    // Passed on unchanged, like the other two calls; this class keeps no session table of its own.
    return driver_->open_session(ta, login, params);
  }
  ree_driver::Result<ree_driver::Tee_outcome> invoke(uint32_t session, uint32_t func,
                                                     std::span<ree_driver::Tee_param> params) override {
    return driver_->invoke(session, func, params);
  }
  ree_driver::Result<ree_driver::Tee_outcome> close_session(uint32_t session) override {
    return driver_->close_session(session);
  }

 private:
  std::shared_ptr<ree_driver::Tee_driver_core> driver_;
};

}  // namespace host
