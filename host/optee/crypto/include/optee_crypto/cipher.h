// Symmetric ciphers in their modes: AES ECB, CBC, CTR, CTS, XTS; DES and
// 3DES ECB, CBC; SM4 ECB, CBC, CTR.
//
// update() takes whole blocks for the block modes (ECB, CBC, CTS, XTS) and
// any length for the counter modes; it writes exactly as many bytes as it
// reads. final() takes the rest of the message: whole blocks for ECB and CBC,
// the last 16 to 32 bytes for CTS and XTS (or the whole message when it is
// shorter), any length for CTR.
#pragma once

#include <memory>

#include "optee_crypto/status.h"

namespace optee_crypto {

enum class Cipher_alg : uint8_t {
  aes_ecb,
  aes_cbc,
  aes_ctr,
  aes_cts,
  aes_xts,
  des_ecb,
  des_cbc,
  des3_ecb,
  des3_cbc,
  sm4_ecb,
  sm4_cbc,
  sm4_ctr,
};

enum class Direction : uint8_t { encrypt, decrypt };

size_t cipher_block_length(Cipher_alg alg);
// Whether the cipher takes a key of len bytes (each of the two XTS keys).
bool cipher_key_length_ok(Cipher_alg alg, size_t len);
bool cipher_needs_two_keys(Cipher_alg alg);

class Cipher {
 public:
  static std::unique_ptr<Cipher> create(Cipher_alg alg);
  virtual ~Cipher() = default;

  Cipher_alg alg() const { return alg_; }

  // key2 is the tweak key of XTS and empty otherwise. The IV is ignored for
  // ECB and must be one block long for the other modes.
  virtual Status init(Direction dir, Byte_view key, Byte_view key2, Byte_view iv) = 0;
  // *out_len holds the room at out and receives the bytes written.
  virtual Status update(Byte_view in, uint8_t *out, size_t *out_len) = 0;
  // Ends the message; a new one needs init() again.
  virtual Status final(Byte_view in, uint8_t *out, size_t *out_len) = 0;
  virtual std::unique_ptr<Cipher> clone() const = 0;

 protected:
  explicit Cipher(Cipher_alg alg) : alg_(alg) {}

 private:
  Cipher_alg alg_;
};

}  // namespace optee_crypto
