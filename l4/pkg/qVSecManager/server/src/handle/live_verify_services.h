// The verification's services answered by the program's singletons: the
// core and its secure store, the policy, the certificate store, the RPMB
// key status, the REE's fingerprint TA, the TA information records and the
// provisioned image key.
#pragma once

#include "../verify/verify_services.h"

namespace secmgr {

class Live_verify_services final : public Verify_services {
 public:
  Sec_core_api *core() override;
  Verify_policy_api *policy() override;
  Cert_store_api *cert_store() override;
  std::uint32_t rpmb_status() override;
  bool is_fp_ta(const TEE_UUID &uuid) override;
  int get_stored_counter(const TEE_UUID &uuid, std::uint32_t *counter) override;
  int raise_stored_counter(const TEE_UUID &uuid, std::uint32_t counter) override;
  int unwrap_key(qv_pf_rsa1024_crt_key *key) override;
};

}  // namespace secmgr
