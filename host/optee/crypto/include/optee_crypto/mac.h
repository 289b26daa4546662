// Message authentication codes: HMAC over each digest, AES-CMAC, and the
// CBC-MAC of AES, DES and 3DES without padding or with PKCS#5 padding.
#pragma once

#include <memory>

#include "optee_crypto/digest.h"

namespace optee_crypto {

enum class Mac_alg : uint8_t {
  hmac_md5,
  hmac_sha1,
  hmac_sha224,
  hmac_sha256,
  hmac_sha384,
  hmac_sha512,
  hmac_sm3,
  aes_cmac,
  aes_cbc_mac_nopad,
  aes_cbc_mac_pkcs5,
  des_cbc_mac_nopad,
  des_cbc_mac_pkcs5,
  des3_cbc_mac_nopad,
  des3_cbc_mac_pkcs5,
};

size_t mac_length(Mac_alg alg);
bool mac_is_hmac(Mac_alg alg);
Digest_alg hmac_digest(Mac_alg alg);

class Mac {
 public:
  static std::unique_ptr<Mac> create(Mac_alg alg);
  virtual ~Mac() = default;

  Mac_alg alg() const { return alg_; }
  size_t length() const { return mac_length(alg_); }

  // Any key length for HMAC, the block cipher's for the others. The IV is
  // the CBC-MAC's first chaining value (zero when empty) and is ignored by
  // HMAC and CMAC.
  virtual Status init(Byte_view key, Byte_view iv) = 0;
  virtual Status update(Byte_view data) = 0;
  // Writes the MAC (short_buffer with the length when *out_len is too
  // small); a CBC-MAC without padding refuses a message that is not a whole
  // number of blocks. A new message needs init() again.
  virtual Status final(uint8_t *out, size_t *out_len) = 0;
  virtual std::unique_ptr<Mac> clone() const = 0;

 protected:
  explicit Mac(Mac_alg alg) : alg_(alg) {}

 private:
  Mac_alg alg_;
};

}  // namespace optee_crypto
