// The fixed TA lists: the RPMB fallback TA and the TAs that may run while
// the device's RPMB key is not programmed.
#pragma once

#include <tee_uuid.h>

#include <secmgr_known_tas.h>

namespace secmgr {

class Verify_services;

// The name is not empty and begins with "tee": it names a legacy TA.
[[nodiscard]] bool is_legacy_name(const char *name);

// True only for the fallback entry's UUID (false for the all-zero UUID).
[[nodiscard]] bool is_rpmb_fallback_ta(const TEE_UUID &uuid);

// False for the all-zero UUID; true for a UUID of the unprovisioned-RPMB
// table; otherwise whether the REE names it as its fingerprint TA.
[[nodiscard]] bool may_run_unprovisioned(const TEE_UUID &uuid, Verify_services &services);

}  // namespace secmgr
