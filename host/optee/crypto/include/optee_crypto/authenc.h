// Authenticated encryption: AES-GCM and AES-CCM, streamed. Each payload
// update writes exactly as many bytes as it reads.
#pragma once

#include <memory>

#include "optee_crypto/cipher.h"

namespace optee_crypto {

enum class Authenc_alg : uint8_t { aes_gcm, aes_ccm };

// Tag lengths in bytes: GCM 12 to 16; CCM 4, 6, ..., 16.
bool authenc_tag_length_ok(Authenc_alg alg, size_t len);
// Nonce lengths in bytes: GCM at least 1; CCM 7 to 13.
bool authenc_nonce_length_ok(Authenc_alg alg, size_t len);

class Authenc {
 public:
  static std::unique_ptr<Authenc> create(Authenc_alg alg);
  virtual ~Authenc() = default;

  Authenc_alg alg() const { return alg_; }

  // aad_len and payload_len are needed by CCM (the message must then have
  // exactly these lengths) and ignored by GCM.
  virtual Status init(Direction dir, Byte_view key, Byte_view nonce, size_t tag_len, size_t aad_len,
                      size_t payload_len) = 0;
  virtual Status update_aad(Byte_view aad) = 0;
  virtual Status update_payload(Byte_view in, uint8_t *out, size_t *out_len) = 0;
  // Encryption: the last payload bytes, then the tag (*tag_len: room in,
  // length out).
  virtual Status enc_final(Byte_view in, uint8_t *out, size_t *out_len, uint8_t *tag, size_t *tag_len) = 0;
  // Decryption: mac_invalid when the tag does not match (the tag must have
  // the length given at init).
  virtual Status dec_final(Byte_view in, uint8_t *out, size_t *out_len, Byte_view tag) = 0;
  virtual std::unique_ptr<Authenc> clone() const = 0;

 protected:
  explicit Authenc(Authenc_alg alg) : alg_(alg) {}

 private:
  Authenc_alg alg_;
};

}  // namespace optee_crypto
