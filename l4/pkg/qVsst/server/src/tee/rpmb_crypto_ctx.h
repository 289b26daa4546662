// Owners of the platform's crypto_* contexts for the RPMB layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <qv_crypto_api.h>

namespace sst {

struct Rpmb_ctx_free {
  void operator()(crypto_hash_ctx *c) const { crypto_hash_free_ctx(c); }
  void operator()(crypto_mac_ctx *c) const { crypto_mac_free_ctx(c); }
  void operator()(crypto_cipher_ctx *c) const { crypto_cipher_free_ctx(c); }
};
using Rpmb_hash = std::unique_ptr<crypto_hash_ctx, Rpmb_ctx_free>;
using Rpmb_mac = std::unique_ptr<crypto_mac_ctx, Rpmb_ctx_free>;
using Rpmb_cipher = std::unique_ptr<crypto_cipher_ctx, Rpmb_ctx_free>;

// One AES pass (ECB or CBC without padding) over len bytes in place:
// 0, or the first failing call's result.
[[nodiscard]] inline int rpmb_aes(uint32_t algo, uint32_t mode, const uint8_t *key, size_t key_len,
                                  const uint8_t *iv, uint8_t *data, size_t len) {
  crypto_cipher_ctx *raw = nullptr;
  int r = crypto_cipher_alloc_ctx(&raw, algo);
  Rpmb_cipher c(raw);
  if (r != 0) return r;
  r = crypto_cipher_init(c.get(), mode, key, key_len, nullptr, 0, iv, iv ? 16 : 0);
  if (r != 0) return r;
  r = crypto_cipher_update(c.get(), mode, 1, data, len, data);
  if (r != 0) return r;
  return crypto_cipher_final(c.get());
}

}  // namespace sst
