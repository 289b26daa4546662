// The property function: the TA's own UUID and the device identifier, both
// under the TEE implementation property set.
#include <cstring>

#include <tee_internal_api.h>

#include "device_identity.h"
#include "gp_internal.h"

extern "C" {
extern TEE_UUID zor_uuid;  // the TA runtime's copy of the image's UUID

TEE_Result TEE_GetPropertyAsUUID(TEE_PropSetHandle propsetOrEnumerator, const char *name, TEE_UUID *value) {
  gp::panic_if(value == nullptr, 0);
  if (propsetOrEnumerator != TEE_PROPSET_TEE_IMPLEMENTATION) return TEE_ERROR_BAD_FORMAT;
  if (name != nullptr && std::strcmp(name, "gpd.ta.appID") == 0) {
    std::memcpy(value, &zor_uuid, sizeof *value);
    return TEE_SUCCESS;
  }
  if (name != nullptr && std::strcmp(name, "gpd.tee.deviceID") == 0) {
    std::uint8_t id[64];
    std::uint64_t len = sizeof id;
    if (gp::query_unique_id(id, &len) < 0) return TEE_ERROR_BAD_FORMAT;
    // A shorter identifier leaves the rest of *value as it was.
    std::memcpy(value, id, len < sizeof *value ? len : sizeof *value);
    return TEE_SUCCESS;
  }
  return TEE_ERROR_ITEM_NOT_FOUND;
}

}  // extern "C"
