// crypto_*: cipher contexts and random numbers.
#include <qv_crypto_api.h>

#include <new>
#include <optional>

#include "aes_engine.h"
#include "random.h"
#include "status.h"

using qvcrypto::Aes_engine;

struct crypto_cipher_ctx {
  explicit crypto_cipher_ctx(Aes_engine::Mode m) : aes(m) {}
  Aes_engine aes;
  uint32_t mode = CRYPTO_MODE_ENCRYPT;  // of the started operation
};

extern "C" {

int crypto_cipher_alloc_ctx(crypto_cipher_ctx **ctx, uint32_t algo) {
  if (!ctx) return qvcrypto::err_param;
  *ctx = nullptr;
  std::optional<Aes_engine::Mode> mode;
  if (algo == CRYPTO_ALG_AES_ECB_NOPAD) mode = Aes_engine::Mode::ecb;
  if (algo == CRYPTO_ALG_AES_CBC_NOPAD) mode = Aes_engine::Mode::cbc;
  if (!mode) return qvcrypto::err_not_supported;
  *ctx = new (std::nothrow) crypto_cipher_ctx(*mode);
  return *ctx ? qvcrypto::ok : qvcrypto::err_no_memory;
}

int crypto_cipher_init(crypto_cipher_ctx *ctx, uint32_t mode, const void *key1, size_t key1_len,
                       const void *key2, size_t key2_len, const void *iv, size_t iv_len) {
  if (!ctx) return qvcrypto::err_context;
  ctx->aes.stop();
  if (mode != CRYPTO_MODE_ENCRYPT && mode != CRYPTO_MODE_DECRYPT) return qvcrypto::err_param;
  if (key2 || key2_len != 0) return qvcrypto::err_param;
  int r = ctx->aes.start_with_iv(mode == CRYPTO_MODE_ENCRYPT, key1, key1_len, iv, iv_len);
  if (r == qvcrypto::ok) ctx->mode = mode;
  return r;
}

int crypto_cipher_update(crypto_cipher_ctx *ctx, uint32_t mode, int last_block, const void *in, size_t len,
                         void *out) {
  if (!ctx) return qvcrypto::err_context;
  if (!ctx->aes.started()) return qvcrypto::err_state;
  if (mode != ctx->mode || (last_block != 0 && last_block != 1)) return qvcrypto::err_param;
  return ctx->aes.run(in, len, out);
}

int crypto_cipher_final(crypto_cipher_ctx *ctx) {
  if (!ctx) return qvcrypto::err_context;
  if (!ctx->aes.started()) return qvcrypto::err_state;
  ctx->aes.stop();
  return qvcrypto::ok;
}

void crypto_cipher_free_ctx(crypto_cipher_ctx *ctx) {
  delete ctx;
}

int crypto_rng_read(void *buf, size_t len) {
  return qvcrypto::random_fill(buf, len);
}

}  // extern "C"
