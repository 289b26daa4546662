/*
 * Checks the arguments and passes certificate lookups and chain checks on to the store given at
 * construction. A manager built without a store fails both.
 */
#include "sec_ta_mgr.h"

#include "../util/sec_log.h"

namespace secmgr {

int Sec_ta_mgr_base::get_cert(const TEE_UUID * /*uuid*/, const char * /*name*/, const std::uint8_t *digest,
                              std::uint32_t digest_len, Cert_slot *out) {
  if (!digest || digest_len == 0 || !out) {
    SEC_ERR(log_source(), "param error\n\n");
    return -1;
  }
  if (!store_) {
    SEC_ERR(log_source(), "Get Cert Failed!\n\n");
    return -1;
  }
  // The store's own result is returned unchanged, so -2 can come only from here.
  return store_->find_cert_by_digest(digest, digest_len, out);
}

bool Sec_ta_mgr_base::verify_cert(const std::uint8_t *cert, std::uint32_t len) {
  if (!cert || len == 0) return false;
  if (!store_) {
    SEC_ERR(log_source(), "Get Cert Failed!\n\n");
    return false;
  }
  return store_->verify_cert_by_ca(cert, len);
}

}  // namespace secmgr
