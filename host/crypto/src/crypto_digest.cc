// crypto_*: hash and MAC contexts.
#include <qv_crypto_api.h>

#include <new>

#include "md_engine.h"
#include "status.h"

static_assert(CRYPTO_ERR_STATE == qvcrypto::err_state && CRYPTO_ERR_FAILED == qvcrypto::err_failed &&
              CRYPTO_ERR_CONTEXT == qvcrypto::err_context &&
              CRYPTO_ERR_NO_MEMORY == qvcrypto::err_no_memory && CRYPTO_ERR_PARAM == qvcrypto::err_param &&
              CRYPTO_ERR_NOT_SUPPORTED == qvcrypto::err_not_supported &&
              CRYPTO_ERR_SHORT_BUFFER == qvcrypto::err_short_buffer);

struct crypto_hash_ctx {
  qvcrypto::Md_engine md;
};

struct crypto_mac_ctx {
  qvcrypto::Md_engine md;
};

namespace {

template <typename Ctx>
int alloc(Ctx **ctx, uint32_t algo, uint32_t first, bool hmac) {
  if (!ctx) return qvcrypto::err_param;
  *ctx = nullptr;
  mbedtls_md_type_t type = qvcrypto::md_type_of(algo, first);
  if (type == MBEDTLS_MD_NONE) return qvcrypto::err_not_supported;
  *ctx = new (std::nothrow) Ctx{qvcrypto::Md_engine(type, hmac)};
  return *ctx ? qvcrypto::ok : qvcrypto::err_no_memory;
}

}  // namespace

extern "C" {

int crypto_hash_alloc_ctx(crypto_hash_ctx **ctx, uint32_t algo) {
  return alloc(ctx, algo, CRYPTO_ALG_MD5, false);
}

int crypto_hash_init(crypto_hash_ctx *ctx) {
  return ctx ? ctx->md.start() : qvcrypto::err_context;
}

int crypto_hash_update(crypto_hash_ctx *ctx, const void *data, size_t len) {
  return ctx ? ctx->md.update(data, len) : qvcrypto::err_context;
}

int crypto_hash_final(crypto_hash_ctx *ctx, void *digest, size_t len) {
  return ctx ? ctx->md.finish(digest, len) : qvcrypto::err_context;
}

void crypto_hash_free_ctx(crypto_hash_ctx *ctx) {
  delete ctx;
}

int crypto_mac_alloc_ctx(crypto_mac_ctx **ctx, uint32_t algo) {
  return alloc(ctx, algo, CRYPTO_ALG_HMAC_MD5, true);
}

int crypto_mac_init(crypto_mac_ctx *ctx, const void *key, size_t key_len) {
  return ctx ? ctx->md.start_hmac(key, key_len) : qvcrypto::err_context;
}

int crypto_mac_update(crypto_mac_ctx *ctx, const void *data, size_t len) {
  return ctx ? ctx->md.update(data, len) : qvcrypto::err_context;
}

int crypto_mac_final(crypto_mac_ctx *ctx, void *mac, size_t len) {
  return ctx ? ctx->md.finish(mac, len) : qvcrypto::err_context;
}

void crypto_mac_free_ctx(crypto_mac_ctx *ctx) {
  delete ctx;
}

}  // extern "C"
