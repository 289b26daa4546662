/*
 * Forwards each verification service to the program's singletons and free functions, so the
 * verification code depends only on the interface. The object holds no state. The counter calls go
 * through the core to reach the secure store, which also makes the core on first use and tries the
 * store's opening again.
 */
#include "live_verify_services.h"

#include <qv_pf_provision.h>

#include "../cert/sec_store_cert.h"
#include "../core/sec_mgr_tee_core.h"
#include "../manager/ta_type.h"
#include "../manager/verify_policy.h"
#include "../store/sec_rpmb_util.h"
#include "../store/sec_store_partition.h"
#include "../store/sec_store_tainfo.h"

namespace secmgr {

Sec_core_api *Live_verify_services::core() {
  return Sec_mgr_tee_core::instance();
}

Verify_policy_api *Live_verify_services::policy() {
  return &Verify_policy::instance();
}

Cert_store_api *Live_verify_services::cert_store() {
  return &Cert_store::instance();
}

std::uint32_t Live_verify_services::rpmb_status() {
  return live_rpmb().key_status();
}

bool Live_verify_services::is_fp_ta(const TEE_UUID &uuid) {
  // The qualifier is required: a plain is_fp_ta(uuid) would find this member and call itself
  // without end.
  return secmgr::is_fp_ta(uuid);
}

int Live_verify_services::get_stored_counter(const TEE_UUID &uuid, std::uint32_t *counter) {
  Sec_mgr_tee_core *c = Sec_mgr_tee_core::instance();
  // A core can exist while its store object could not be made, so both are tested before the store
  // is dereferenced; either one missing gives -1.
  if (!c || !c->store()) return -1;
  return int(secmgr::get_stored_counter(*c->store(), uuid, counter));
}

int Live_verify_services::raise_stored_counter(const TEE_UUID &uuid, std::uint32_t counter) {
  Sec_mgr_tee_core *c = Sec_mgr_tee_core::instance();
  if (!c || !c->store()) return -1;
  return int(secmgr::raise_stored_counter(*c->store(), uuid, counter));
}

int Live_verify_services::unwrap_key(qv_pf_rsa1024_crt_key *key) {
  return qv_pf_prov_image_unwrap_key(key);
}

}  // namespace secmgr
