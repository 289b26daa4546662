// The two ciphers of RPMB client blocks.
//
// Device blocks (Rpmb_block_cipher::crypt): each client's block key is its
// client_rpmb_key unwrapped (AES-256-ECB decryption) under
//   rpmb_block_kek = HMAC-SHA256(device_storage_key, client uuid),
// and each 256-byte block goes through AES-128-CBC with that key and the IV
//   AES-128-ECB(SHA-256(block key)[0..16), {u16 block index LE, 14 zeros}).
//
// Virtual blocks (rpmb_crypt_block): AES-128-ECB under client_rpmb_key.
#pragma once

#include <cstdint>

#include <tee_uuid.h>

#include "tee/rpmb_results.h"

namespace sst {

inline constexpr uint32_t kRpmbEncrypt = 0;  // the crypto_* cipher modes
inline constexpr uint32_t kRpmbDecrypt = 1;

// The key and owner of the blocks a frame carries.
struct Rpmb_block_key {
  const uint8_t *key;    // client_rpmb_key, 16 bytes
  const TEE_UUID *uuid;  // the client's uuid
};

class Rpmb_block_cipher {
 public:
  Rpmb_block_cipher() = default;
  ~Rpmb_block_cipher();
  Rpmb_block_cipher(const Rpmb_block_cipher &) = delete;
  Rpmb_block_cipher &operator=(const Rpmb_block_cipher &) = delete;

  // Encrypts or decrypts the 256 bytes of device block `index` in place.
  // A read (decryption) with an all-zero client key fails with
  // 0xFFFF000F before any decryption; a crypto failure gives 0xFFFF0000.
  [[nodiscard]] Rpmb_result crypt(const Rpmb_block_key &bk, uint8_t *block, uint16_t index, uint32_t mode);

 private:
  [[nodiscard]] bool load_device_key();
  uint8_t device_storage_key_[32] = {};  // copied once, kept
  bool loaded_ = false;
};

// The virtual-block cipher: AES-128-ECB under the 16-byte key over the 256
// bytes in place; mode kRpmbEncrypt or kRpmbDecrypt. 0 or 0xFFFF0000.
[[nodiscard]] Rpmb_result rpmb_crypt_block(uint8_t *block, const uint8_t *key, uint32_t mode);

}  // namespace sst
