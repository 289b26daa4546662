// Sec_mgr_tee_core: the security manager's core, made on first use (during
// the first verification that asks for it), which opens the secure store
// and reports how long that took; every later use opens the store again,
// which does nothing once it is open and retries otherwise.
#pragma once

#include <cstdint>

#include "../verify/verify_services.h"

namespace secmgr {

class Sec_storage;

class Sec_mgr_tee_core final : public Sec_core_api {
 public:
  // The core; null only when it cannot be made.
  static Sec_mgr_tee_core *instance();

  bool ready() override;
  [[nodiscard]] Sec_storage *store() const { return store_; }
  // 0 when the store object exists (whatever its opening gave), -1 when
  // it does not.
  int load_secure_store();

 private:
  Sec_mgr_tee_core() = default;

  std::uint32_t state_ = 0;
  Sec_storage *store_ = nullptr;
};

}  // namespace secmgr
