// Verify_policy: the verification's switches. Every TA is verified, the
// issuer is checked, the black and white lists are off (on in the build
// variant that lists them), and the anti-rollback counter is checked when
// bit 6 or 7 of the platform flags word is set (read afresh each time).
#pragma once

#include <cstdint>

#include "../verify/verify_services.h"

namespace secmgr {

inline constexpr std::uint64_t kCounterCheckFlags = 0xC0;

class Verify_policy final : public Verify_policy_api {
 public:
  static Verify_policy &instance();

  bool verify_required(const TEE_UUID &uuid, const char *name) override;
  bool blacklist_enabled() override;
  bool whitelist_enabled() override;
  bool issuer_check_enabled() override;
  bool counter_check_enabled() override;
};

}  // namespace secmgr
