/*
 * Derives key bytes in three ways. HKDF and PBKDF2 run inside mbedtls and refuse a digest it
 * lacks, such as SM3; the concatenation KDF is built here on Digest.
 */
#include "optee_crypto/kdf.h"

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include "md_type.h"

namespace optee_crypto {

Status hkdf(Digest_alg alg, Byte_view ikm, Byte_view salt, Byte_view info, uint8_t *out, size_t out_len) {
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(md_type(alg));
  if (!md) return Status::not_supported;
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes.
  if (out_len == 0 || out_len > 255 * digest_length(alg)) return Status::bad_parameters;
  return mbedtls_hkdf(md, salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(), out,
                      out_len) == 0
             ? Status::ok
             : Status::failed;
}

Status concat_kdf(Digest_alg alg, Byte_view z, Byte_view other_info, uint8_t *out, size_t out_len) {
  auto d = Digest::create(alg);
  if (!d) return Status::not_supported;
  const size_t h = d->length();
  // Bounds the number of blocks, rounded up, so that the 32-bit counter cannot wrap and repeat
  // output.
  if (out_len == 0 || (out_len + h - 1) / h > 0xffffffffu) return Status::bad_parameters;
  Secret block(h);
  for (uint32_t counter = 1; out_len > 0; ++counter) {
    uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
    // The same digest object serves each round, which relies on finish leaving it ready for a new
    // message. The counter goes in first, big-endian and starting at 1.
    d->update(Byte_view(c, 4));
    d->update(z);
    d->update(other_info);
    d->finish(block.data());
    // The last block may be cut: 40 bytes from a 32-byte digest take 32, then 8.
    size_t take = std::min(out_len, h);
    std::copy(block.begin(), block.begin() + long(take), out);
    out += take;
    out_len -= take;
  }
  return Status::ok;
}

Status pbkdf2_hmac(Digest_alg alg, Byte_view password, Byte_view salt, uint32_t iterations, uint8_t *out,
                   size_t out_len) {
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(md_type(alg));
  if (!md) return Status::not_supported;
  // The upper bound keeps the uint32_t cast of out_len below from losing bits.
  if (iterations == 0 || out_len == 0 || out_len > 0xffffffffu) return Status::bad_parameters;
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  Status st = Status::failed;
  // The final 1 sets the context up for HMAC, which PBKDF2 needs.
  if (mbedtls_md_setup(&ctx, md, 1) == 0 &&
      mbedtls_pkcs5_pbkdf2_hmac(&ctx, password.data(), password.size(), salt.data(), salt.size(), iterations,
                                uint32_t(out_len), out) == 0)
    st = Status::ok;
  mbedtls_md_free(&ctx);
  return st;
}

}  // namespace optee_crypto
