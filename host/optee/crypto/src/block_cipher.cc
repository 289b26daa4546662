/*
 * Puts AES, DES, 3DES and SM4 behind one interface for single blocks and CBC. Block_cipher::create
 * checks the key length and returns a class that sets up two key schedules in its constructor, one
 * per direction, so a single object can both encrypt and decrypt. The objects hold no chaining
 * state: the caller owns the iv and passes it to cbc. Cloning gives an independent object with the
 * same key.
 */
#include "block_cipher.h"

#include <mbedtls/aes.h>
#include <mbedtls/des.h>

#include <cstring>

#include "sm4.h"

namespace optee_crypto {

// The constructors below do not check the length again, so create has to ask here first.
bool block_key_length_ok(Block_alg alg, size_t len) {
  switch (alg) {
    case Block_alg::aes:
      return len == 16 || len == 24 || len == 32;
    case Block_alg::des:
      return len == 8;
    case Block_alg::des3:
      return len == 16 || len == 24;
    case Block_alg::sm4:
      return len == 16;
  }
  return false;
}

size_t block_length(Block_alg alg) {
  return alg == Block_alg::des || alg == Block_alg::des3 ? 8 : 16;
}

// CBC built on the single-block calls, used by SM4; the other ciphers override it with the
// library's own. The iv is b bytes long, and len must be a multiple of b, as the loop handles
// whole blocks: 20 bytes of SM4 would touch 32.
void Block_cipher::cbc(bool enc, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len) {
  const size_t b = block_size();
  // Room for the largest block here, 16 bytes; DES would use 8 of them.
  uint8_t tmp[16];
  for (size_t off = 0; off < len; off += b) {
    if (enc) {
      for (size_t i = 0; i < b; ++i)
        tmp[i] = in[off + i] ^ iv[i];
      encrypt(tmp, out + off);
      // The ciphertext just written is the chaining value for the next block, or for the caller's
      // next call.
      std::memcpy(iv, out + off, b);
    } else {
      uint8_t next_iv[16];
      // The ciphertext is saved first, because with in and out in one buffer the plaintext
      // overwrites it before it is needed as the next iv.
      std::memcpy(next_iv, in + off, b);
      decrypt(in + off, tmp);
      for (size_t i = 0; i < b; ++i)
        out[off + i] = tmp[i] ^ iv[i];
      std::memcpy(iv, next_iv, b);
    }
  }
  // When decrypting, tmp has held block cipher output from which the plaintext follows by one XOR.
  secure_wipe(tmp, sizeof tmp);
}

namespace {

// The key schedules hold pointers into themselves, so a copy is made by
// keying a new context from the kept key.
class Aes_cipher final : public Block_cipher {
 public:
  explicit Aes_cipher(Byte_view key) : Block_cipher(Block_alg::aes), key_(to_secret(key)) {
    mbedtls_aes_init(&enc_);
    mbedtls_aes_init(&dec_);
    // The library counts key bits: 16, 24 and 32 bytes become 128, 192 and 256, the sizes it
    // accepts.
    unsigned bits = unsigned(key.size() * 8);
    (void)mbedtls_aes_setkey_enc(&enc_, key.data(), bits);
    (void)mbedtls_aes_setkey_dec(&dec_, key.data(), bits);
  }
  ~Aes_cipher() override {
    mbedtls_aes_free(&enc_);
    mbedtls_aes_free(&dec_);
  }
  void encrypt(const uint8_t *in, uint8_t *out) override {
    (void)mbedtls_aes_crypt_ecb(&enc_, MBEDTLS_AES_ENCRYPT, in, out);
  }
  void decrypt(const uint8_t *in, uint8_t *out) override {
    (void)mbedtls_aes_crypt_ecb(&dec_, MBEDTLS_AES_DECRYPT, in, out);
  }
  void cbc(bool enc, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len) override {
    // CBC decryption runs the block cipher backwards, so it needs the decryption schedule as well
    // as the mode.
    if (enc)
      (void)mbedtls_aes_crypt_cbc(&enc_, MBEDTLS_AES_ENCRYPT, len, iv, in, out);
    else
      (void)mbedtls_aes_crypt_cbc(&dec_, MBEDTLS_AES_DECRYPT, len, iv, in, out);
  }
  // Runs the key set-up again, so the clone's schedules point into the clone.
  std::unique_ptr<Block_cipher> clone() const override { return std::make_unique<Aes_cipher>(key_); }

 private:
  // Kept for clone alone; encryption and decryption work from the schedules.
  Secret key_;
  mbedtls_aes_context enc_;
  mbedtls_aes_context dec_;
};

class Des_cipher final : public Block_cipher {
 public:
  explicit Des_cipher(Byte_view key) : Block_cipher(Block_alg::des) {
    mbedtls_des_init(&enc_);
    mbedtls_des_init(&dec_);
    (void)mbedtls_des_setkey_enc(&enc_, key.data());
    (void)mbedtls_des_setkey_dec(&dec_, key.data());
  }
  // A DES context is a plain array of round keys with no pointers, so copying it gives a working
  // cipher without keeping the key.
  Des_cipher(const Des_cipher &o) : Block_cipher(Block_alg::des), enc_(o.enc_), dec_(o.dec_) {}
  ~Des_cipher() override {
    mbedtls_des_free(&enc_);
    mbedtls_des_free(&dec_);
  }
  // The call takes no direction: the schedule decides it, and with dec_ the same routine decrypts.
  void encrypt(const uint8_t *in, uint8_t *out) override { (void)mbedtls_des_crypt_ecb(&enc_, in, out); }
  void decrypt(const uint8_t *in, uint8_t *out) override { (void)mbedtls_des_crypt_ecb(&dec_, in, out); }
  // The schedule and the mode must agree. The mode sets the order of XOR and block step, and the
  // schedule sets the direction of the step.
  void cbc(bool enc, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len) override {
    (void)mbedtls_des_crypt_cbc(enc ? &enc_ : &dec_, enc ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, len, iv,
                                in, out);
  }
  std::unique_ptr<Block_cipher> clone() const override { return std::make_unique<Des_cipher>(*this); }

 private:
  mbedtls_des_context enc_;
  mbedtls_des_context dec_;
};

class Des3_cipher final : public Block_cipher {
 public:
  explicit Des3_cipher(Byte_view key) : Block_cipher(Block_alg::des3) {
    mbedtls_des3_init(&enc_);
    mbedtls_des3_init(&dec_);
    // A 16-byte key holds K1 and K2, and K1 is used again as the third key. Otherwise create has
    // made sure of 24 bytes.
    if (key.size() == 16) {
      (void)mbedtls_des3_set2key_enc(&enc_, key.data());
      (void)mbedtls_des3_set2key_dec(&dec_, key.data());
    } else {
      (void)mbedtls_des3_set3key_enc(&enc_, key.data());
      (void)mbedtls_des3_set3key_dec(&dec_, key.data());
    }
  }
  // Round keys are copied by value, as for DES, so a two-key cipher stays one without its key
  // length being stored.
  Des3_cipher(const Des3_cipher &o) : Block_cipher(Block_alg::des3), enc_(o.enc_), dec_(o.dec_) {}
  ~Des3_cipher() override {
    mbedtls_des3_free(&enc_);
    mbedtls_des3_free(&dec_);
  }
  void encrypt(const uint8_t *in, uint8_t *out) override { (void)mbedtls_des3_crypt_ecb(&enc_, in, out); }
  void decrypt(const uint8_t *in, uint8_t *out) override { (void)mbedtls_des3_crypt_ecb(&dec_, in, out); }
  void cbc(bool enc, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t len) override {
    (void)mbedtls_des3_crypt_cbc(enc ? &enc_ : &dec_, enc ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, len,
                                 iv, in, out);
  }
  std::unique_ptr<Block_cipher> clone() const override { return std::make_unique<Des3_cipher>(*this); }

 private:
  mbedtls_des3_context enc_;
  mbedtls_des3_context dec_;
};

class Sm4_cipher final : public Block_cipher {
 public:
  explicit Sm4_cipher(Byte_view key) : Block_cipher(Block_alg::sm4) {
    // The last argument chooses the direction of the schedule; sm4_crypt_block is the same for
    // both.
    sm4_set_key(&enc_, key.data(), false);
    sm4_set_key(&dec_, key.data(), true);
  }
  Sm4_cipher(const Sm4_cipher &o) = default;
  ~Sm4_cipher() override {
    // These schedules have no library call to free them, so they are wiped here.
    secure_wipe(&enc_, sizeof enc_);
    secure_wipe(&dec_, sizeof dec_);
  }
  void encrypt(const uint8_t *in, uint8_t *out) override { sm4_crypt_block(&enc_, in, out); }
  void decrypt(const uint8_t *in, uint8_t *out) override { sm4_crypt_block(&dec_, in, out); }
  std::unique_ptr<Block_cipher> clone() const override { return std::make_unique<Sm4_cipher>(*this); }

 private:
  Sm4_key enc_;
  Sm4_key dec_;
};

}  // namespace

// Callers have to test for nullptr: it is the sole sign of a wrong key length, as the constructors
// report nothing.
std::unique_ptr<Block_cipher> Block_cipher::create(Block_alg alg, Byte_view key) {
  if (!block_key_length_ok(alg, key.size())) return nullptr;
  switch (alg) {
    case Block_alg::aes:
      return std::make_unique<Aes_cipher>(key);
    case Block_alg::des:
      return std::make_unique<Des_cipher>(key);
    case Block_alg::des3:
      return std::make_unique<Des3_cipher>(key);
    case Block_alg::sm4:
      return std::make_unique<Sm4_cipher>(key);
  }
  return nullptr;
}

}  // namespace optee_crypto
