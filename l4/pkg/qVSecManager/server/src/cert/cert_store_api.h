// What the TA managers and the image verification ask of the certificate
// store (Cert_store implements it; tests put fakes in its place).
#pragma once

#include <cstdint>

#include "cert_slot.h"

namespace secmgr {

class Cert_store_api {
 public:
  virtual ~Cert_store_api() = default;
  // 0 with a copy of the first signing slot whose digest is `digest`
  // (digest_len 32); -1 wrong digest length, store not loaded, no match or
  // a match without bytes; -2 the copy could not be made.
  [[nodiscard]] virtual int find_cert_by_digest(const std::uint8_t *digest, std::uint32_t digest_len,
                                                Cert_slot *out) = 0;
  // The certificate's chain verifies against the store's CA certificate.
  [[nodiscard]] virtual bool verify_cert_by_ca(const std::uint8_t *cert, std::uint32_t len) = 0;
  // The certificate with this digest may sign images at all.
  [[nodiscard]] virtual bool check_cert_valid(const std::uint8_t *digest, std::uint32_t digest_len) = 0;
};

}  // namespace secmgr
