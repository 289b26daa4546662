// verify_ta, the ordered checks of a TA image, and the unpack step.
#include <cstring>

#include "../manager/ta_lists.h"
#include "../util/sec_log.h"
#include "verify_info.h"
#include "verify_services.h"

#define VH_ERR(fmt, ...) SEC_ERR_IN("sec_verify_handle", "verify_ta", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

// The RPMB state decides whether a TA whose counter cannot be checked may
// run (step 14 of verify_ta); 0 or 6, or the counter check's 16.
std::uint32_t check_rpmb_and_counter(Verify_info &vi, Verify_services &services, Sec_core_api &core) {
  const TEE_UUID &uuid = vi.uuid();
  switch (services.rpmb_status()) {
    case kRpmbKeyNotProgrammed:
      VH_ERR("The rpmb key has not been initialized.\n\n");
      return may_run_unprovisioned(uuid, services) ? 0 : 6;
    case kRpmbKeyMismatch:
      VH_ERR("rpmb key does not match,cannot read or write rpmb.\n\n");
      return is_rpmb_fallback_ta(uuid) ? 0 : 6;
    case kRpmbKeyReady:
      SEC_DETAIL("The rpmb key has been initialized.\n\n");
      if (!core.ready()) {
        if (is_rpmb_fallback_ta(uuid)) return 0;
        VH_ERR("Secure storage is not ready\n");
        return 6;
      }
      if (vi.load_stored_counter(services) < 0) {
        VH_ERR("Failed to get stored counter\n");
        return 16;
      }
      return vi.verify_counter() != 0 ? 16 : 0;
    default:
      VH_ERR("rpmb status is unknown, please check the driver.\n\n");
      return is_rpmb_fallback_ta(uuid) ? 0 : 6;
  }
}

}  // namespace

std::uint32_t verify_ta(Verify_info *vi, Verify_services &services) {
  if (!vi) return 9999;
  Sec_core_api *core = services.core();
  if (!core) {
    VH_ERR("system error.\n");
    return 6;
  }
  Verify_policy_api *policy = services.policy();
  if (!policy) {
    VH_ERR("system error.\n");
    return 9999;
  }
  Cert_store_api *store = services.cert_store();
  if (!store) {
    VH_ERR("Failed to load certificate store.\n");
    return 9999;
  }
  if (!vi->is_signed()) {
    VH_ERR("ta data format is invalid.\n");
    return 13;
  }
  std::uint8_t uuid[16];
  if (vi->get_uuid(uuid) != 0) {
    VH_ERR("Failed to get uuid.\n");
    return 13;
  }
  char name[kTaNameSize] = {};
  if (vi->get_tee_name(name) != 0) {
    VH_ERR("Failed to get tee_name.\n");
    return 13;
  }
  if (vi->verify_imge_type() != 0) {
    VH_ERR("image type does not match.\n");
    return 14;
  }
  if (policy->blacklist_enabled()) {
    const std::uint32_t r = vi->verify_blacklist();
    if (r == 6) {
      VH_ERR("TA is in the blacklist.\n");
      return 7;
    }
    if (r != 0) {
      VH_ERR("system error.\n");
      return 9999;
    }
  }
  if (policy->whitelist_enabled()) {
    SEC_PROGRESS("TA whitelist verify enable.\n");
    const std::uint32_t r = vi->verify_whitelist();
    if (r == 7) {
      VH_ERR("TA is not in the whitelist.\n");
      return 8;
    }
    if (r != 0) {
      VH_ERR("system error.\n");
      return 9999;
    }
  }
  if (vi->get_cert() != 0) {
    VH_ERR("Certificate does not exist.\n");
    return 9;
  }
  if (!vi->is_cert_valid(store)) {
    VH_ERR("Certificate is invalid.\n");
    return 10;
  }
  if (policy->issuer_check_enabled() && vi->verify_cert() != 0) {
    VH_ERR("Certificate issuer can not be trusted.\n");
    return 11;
  }
  if (vi->verify_signature() != 0) {
    VH_ERR("Signature verification failed.\n");
    return 15;
  }
  if (policy->counter_check_enabled()) {
    if (const std::uint32_t r = check_rpmb_and_counter(*vi, services, *core); r != 0) return r;
  }
  SEC_PROGRESS("ta verify success.\n\n");
  return 0;
}

std::uint32_t unpack(Verify_info *vi, Verify_services &services) {
  if (!vi) return 9999;
  if (!vi->unwrap_key_block(services)) return 0;  // plain: the image stays as it is
  const std::uint32_t r = vi->aes_ctr_decrypt();
  vi->forget_key();
  if (r != 0) return 14;
  SEC_PROGRESS("ta unpack success.\n\n");
  return 0;
}

}  // namespace secmgr
