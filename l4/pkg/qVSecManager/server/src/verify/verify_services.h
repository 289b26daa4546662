// What the image verification asks of the rest of the security manager: the
// core (and whether its secure store is ready), the verification policy,
// the certificate store, the RPMB key status, whether the REE names a TA as
// its fingerprint TA, the stored anti-rollback counters and the provisioned
// image-unwrapping key. Live_verify_services (handle/) answers with the
// program's singletons; tests answer with fakes.
#pragma once

#include <cstdint>

#include <qv_pf_provision.h>
#include <tee_uuid.h>

#include "../cert/cert_store_api.h"

namespace secmgr {

class Sec_core_api {
 public:
  virtual ~Sec_core_api() = default;
  // The secure store is open (logs "Secure store is not ready!" when not).
  [[nodiscard]] virtual bool ready() = 0;
};

class Verify_policy_api {
 public:
  virtual ~Verify_policy_api() = default;
  [[nodiscard]] virtual bool verify_required(const TEE_UUID &uuid, const char *name) = 0;
  [[nodiscard]] virtual bool blacklist_enabled() = 0;
  [[nodiscard]] virtual bool whitelist_enabled() = 0;
  [[nodiscard]] virtual bool issuer_check_enabled() = 0;
  [[nodiscard]] virtual bool counter_check_enabled() = 0;
};

// RPMB key status (get_rpmb_status).
enum Rpmb_key_status : std::uint32_t {
  kRpmbKeyReady = 0,
  kRpmbKeyNotProgrammed = 1,
  kRpmbKeyMismatch = 2,
  kRpmbKeyUnknown = 9999,
};

class Verify_services {
 public:
  virtual ~Verify_services() = default;
  // Null when there is none.
  [[nodiscard]] virtual Sec_core_api *core() = 0;
  [[nodiscard]] virtual Verify_policy_api *policy() = 0;
  [[nodiscard]] virtual Cert_store_api *cert_store() = 0;
  [[nodiscard]] virtual std::uint32_t rpmb_status() = 0;
  // The REE names `uuid` as its fingerprint TA (and the build accepts it).
  [[nodiscard]] virtual bool is_fp_ta(const TEE_UUID &uuid) = 0;
  // 0 and the stored counter (0 for a TA without a record), or the store's
  // failure.
  [[nodiscard]] virtual int get_stored_counter(const TEE_UUID &uuid, std::uint32_t *counter) = 0;
  // Stores `counter` for the TA unless a greater one is stored (-1): 0, or
  // the store's failure.
  [[nodiscard]] virtual int raise_stored_counter(const TEE_UUID &uuid, std::uint32_t counter) = 0;
  // The provisioned unwrapping key: 0, or the platform's failure (the key
  // is zero then). The caller wipes it.
  [[nodiscard]] virtual int unwrap_key(qv_pf_rsa1024_crt_key *key) = 0;
};

}  // namespace secmgr
