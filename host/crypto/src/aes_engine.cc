#include "aes_engine.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "status.h"

namespace qvcrypto {

Aes_engine::Aes_engine(Mode mode) : mode_(mode) {
  mbedtls_aes_init(&aes_);
}

Aes_engine::~Aes_engine() {
  stop();
}

void Aes_engine::stop() {
  mbedtls_aes_free(&aes_);  // wipes the key schedule
  mbedtls_aes_init(&aes_);
  mbedtls_platform_zeroize(chain_, sizeof chain_);
  mbedtls_platform_zeroize(stream_, sizeof stream_);
  stream_off_ = 0;
  started_ = false;
}

int Aes_engine::start(bool encrypt, const void *key, size_t key_len, const void *iv, size_t ctr_offset) {
  stop();
  if (!key || (key_len != 16 && key_len != 24 && key_len != 32)) return err_param;
  if ((mode_ == Mode::ecb) != (iv == nullptr)) return err_param;
  if (ctr_offset >= block || (ctr_offset != 0 && mode_ != Mode::ctr)) return err_param;

  // CTR runs the block cipher forwards in both directions.
  bool enc_schedule = encrypt || mode_ == Mode::ctr;
  auto *k = static_cast<const unsigned char *>(key);
  unsigned bits = static_cast<unsigned>(key_len * 8);
  int r = enc_schedule ? mbedtls_aes_setkey_enc(&aes_, k, bits) : mbedtls_aes_setkey_dec(&aes_, k, bits);
  if (r != 0) {
    stop();
    return err_param;
  }
  if (iv) std::memcpy(chain_, iv, block);
  if (ctr_offset != 0) {
    // The first key block is that of the given counter, partly used already;
    // mbedtls continues from it and then from the next counter.
    if (mbedtls_aes_crypt_ecb(&aes_, MBEDTLS_AES_ENCRYPT, chain_, stream_) != 0) {
      stop();
      return err_failed;
    }
    for (size_t i = block; i-- > 0;) {
      if (++chain_[i] != 0) break;
    }
    stream_off_ = ctr_offset;
  }
  encrypt_ = encrypt;
  started_ = true;
  return ok;
}

int Aes_engine::start_with_iv(bool encrypt, const void *key, size_t key_len, const void *iv, size_t iv_len) {
  if (mode_ == Mode::ecb) {
    if (iv_len != 0) return err_param;
    iv = nullptr;
  } else if (!iv || iv_len != block) {
    return err_param;
  }
  return start(encrypt, key, key_len, iv, 0);
}

int Aes_engine::run(const void *in, size_t len, void *out) {
  if (!started_) return err_state;
  if (len == 0) return ok;
  if (!in || !out) return err_param;
  if (mode_ != Mode::ctr && len % block != 0) return err_param;
  auto *src = static_cast<const unsigned char *>(in);
  auto *dst = static_cast<unsigned char *>(out);
  int dir = encrypt_ ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  int r = 0;
  switch (mode_) {
    case Mode::ecb:
      for (size_t i = 0; i < len && r == 0; i += block)
        r = mbedtls_aes_crypt_ecb(&aes_, dir, src + i, dst + i);
      break;
    case Mode::cbc:
      r = mbedtls_aes_crypt_cbc(&aes_, dir, len, chain_, src, dst);
      break;
    case Mode::ctr:
      r = mbedtls_aes_crypt_ctr(&aes_, len, &stream_off_, chain_, stream_, src, dst);
      break;
  }
  return r == 0 ? ok : err_failed;
}

}  // namespace qvcrypto
