// Block ciphers (AES, DES, 3DES, SM4) behind one interface, for the cipher
// modes, the CBC-MAC, CMAC and CCM built on them.
#pragma once

#include <memory>

#include "optee_crypto/status.h"

namespace optee_crypto {

enum class Block_alg : uint8_t { aes, des, des3, sm4 };

// Key lengths in bytes: AES 16, 24, 32; DES 8; 3DES 16 (K1 K2 K1) or 24;
// SM4 16.
bool block_key_length_ok(Block_alg alg, size_t len);
size_t block_length(Block_alg alg);

class Block_cipher {
 public:
  // nullptr for a key length the cipher does not take.
  static std::unique_ptr<Block_cipher> create(Block_alg alg, Byte_view key);
  virtual ~Block_cipher() = default;

  Block_alg alg() const { return alg_; }
  size_t block_size() const { return block_length(alg_); }

  // One block; in and out may be the same buffer.
  virtual void encrypt(const uint8_t *in, uint8_t *out) = 0;
  virtual void decrypt(const uint8_t *in, uint8_t *out) = 0;
  // len is a multiple of the block size; iv is updated to the chaining
  // value for the next call; in and out may be the same buffer.
  virtual void cbc(bool enc, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len);
  virtual std::unique_ptr<Block_cipher> clone() const = 0;

 protected:
  explicit Block_cipher(Block_alg alg) : alg_(alg) {}

 private:
  Block_alg alg_;
};

}  // namespace optee_crypto
