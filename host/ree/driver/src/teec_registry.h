// The process-wide table of TEE drivers that TEEC contexts connect to.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ree_driver/driver_core.h"

namespace ree_driver {

class Teec_registry {
 public:
  static Teec_registry &instance();
  [[nodiscard]] std::shared_ptr<Tee_driver_core> find(const std::string &name);
  void put(const std::string &name, std::shared_ptr<Tee_driver_core> driver);  // null: remove

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Tee_driver_core>> drivers_;  // guarded by mu_
};

}  // namespace ree_driver
