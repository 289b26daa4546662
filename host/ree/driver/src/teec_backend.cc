#include "ree_driver/teec_backend.h"

#include "tee_client_api.h"
#include "teec_registry.h"

namespace ree_driver {

Teec_registry &Teec_registry::instance() {
  static Teec_registry r;
  return r;
}

std::shared_ptr<Tee_driver_core> Teec_registry::find(const std::string &name) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = drivers_.find(name);
  return it == drivers_.end() ? nullptr : it->second;
}

void Teec_registry::put(const std::string &name, std::shared_ptr<Tee_driver_core> driver) {
  std::lock_guard<std::mutex> g(mu_);
  if (driver)
    drivers_[name] = std::move(driver);
  else
    drivers_.erase(name);
}

void teec_register_driver(const std::string &name, std::shared_ptr<Tee_driver_core> driver) {
  Teec_registry::instance().put(name, std::move(driver));
}

void teec_unregister_driver(const std::string &name) {
  Teec_registry::instance().put(name, nullptr);
}

Teec_error teec_error_of(Status s) {
  switch (s) {
    case Status::ok:
      return {TEEC_SUCCESS, TEEC_ORIGIN_API};
    case Status::bad_argument:
      return {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API};
    case Status::out_of_memory:
      return {TEEC_ERROR_OUT_OF_MEMORY, TEEC_ORIGIN_API};
    case Status::not_started:
      return {TEEC_ERROR_BAD_STATE, TEEC_ORIGIN_API};
    case Status::busy:
      return {TEEC_ERROR_BUSY, TEEC_ORIGIN_COMMS};
    case Status::failed:
    case Status::stopped:
    case Status::timeout:
    case Status::bad_echo:
    case Status::refused:
    case Status::bad_reply:
    case Status::secure_side_lost:
      return {TEEC_ERROR_COMMUNICATION, TEEC_ORIGIN_COMMS};
    default:
      return {TEEC_ERROR_GENERIC, TEEC_ORIGIN_API};
  }
}

}  // namespace ree_driver
