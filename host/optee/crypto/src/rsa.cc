/*
 * Signs, verifies, encrypts, decrypts and generates keys with RSA through mbedtls. Each operation
 * on a key builds a fresh Rsa_ctx with the padding mode and digest, loads the key into it,
 * compares lengths with the modulus length k and then calls the library. Signing and encryption
 * know their output size beforehand and report a short buffer before computing; decryption learns
 * it only from the removed padding.
 */
#include "optee_crypto/rsa.h"

#include <mbedtls/rsa.h>

#include <cstring>

#include "md_type.h"
#include "mpi.h"

namespace optee_crypto {
namespace {

// Owns one library context, whose numbers live on the heap, hence no copying. The digest given to
// the constructor is also the one that PSS and OAEP use for mask generation.
class Rsa_ctx {
 public:
  Rsa_ctx(int padding, mbedtls_md_type_t md) { mbedtls_rsa_init(&ctx_, padding, md); }
  ~Rsa_ctx() { mbedtls_rsa_free(&ctx_); }
  Rsa_ctx(const Rsa_ctx &) = delete;
  Rsa_ctx &operator=(const Rsa_ctx &) = delete;
  mbedtls_rsa_context *get() { return &ctx_; }

  // Imports the key, lets the library fill in what is missing, then checks the public part. With
  // need_private false, private fields in the key are ignored.
  Status load(const Rsa_key &key, bool need_private) {
    if (key.n.empty() || key.e.empty()) return Status::bad_parameters;
    if (need_private && !key.has_private()) return Status::bad_parameters;
    // The library takes a null pointer as "not given". An empty vector may have a non-null data(),
    // which would be imported as the number zero.
    auto ptr = [](const auto &v) { return v.empty() ? nullptr : v.data(); };
    const bool priv = need_private;
    if (mbedtls_rsa_import_raw(&ctx_, key.n.data(), key.n.size(), priv ? ptr(key.p) : nullptr,
                               priv ? key.p.size() : 0, priv ? ptr(key.q) : nullptr, priv ? key.q.size() : 0,
                               priv ? ptr(key.d) : nullptr, priv ? key.d.size() : 0, key.e.data(),
                               key.e.size()) != 0)
      return Status::bad_parameters;
    // Derives the primes when only n, e and d were given, and the CRT values. The key's own dp, dq
    // and qinv are not passed in, so they have no effect here.
    if (mbedtls_rsa_complete(&ctx_) != 0) return Status::bad_parameters;
    if (mbedtls_rsa_check_pubkey(&ctx_) != 0) return Status::bad_parameters;
    return Status::ok;
  }
  size_t len() const { return mbedtls_rsa_get_len(&ctx_); }

 private:
  mbedtls_rsa_context ctx_;
};

Status md_for(Digest_alg alg, Byte_view digest, mbedtls_md_type_t *md) {
  *md = md_type(alg);
  if (*md == MBEDTLS_MD_NONE) return Status::not_supported;
  // The library goes by the length that belongs to the digest type, so a shorter view would be
  // read past its end.
  if (digest.size() != digest_length(alg)) return Status::bad_parameters;
  return Status::ok;
}

}  // namespace

// Counts from the highest nonzero byte: a 257-byte modulus field with one leading zero gives 256.
size_t rsa_modulus_length(const Rsa_key &key) {
  Mpi n(key.n);
  return n.bytes();
}

Status rsa_sign(const Rsa_key &key, Rsa_sign_padding pad, Digest_alg alg, Byte_view digest, int salt_len,
                uint8_t *sig, size_t *sig_len, Rng rng) {
  mbedtls_md_type_t md;
  if (Status st = md_for(alg, digest, &md); st != Status::ok) return st;
  Rsa_ctx ctx(pad == Rsa_sign_padding::pss ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15, md);
  if (Status st = ctx.load(key, true); st != Status::ok) return st;
  const size_t k = ctx.len();
  if (*sig_len < k) {
    *sig_len = k;
    return Status::short_buffer;
  }
  int r;
  if (pad == Rsa_sign_padding::pss) {
    // A negative salt_len means a salt as long as the digest. With a 1024-bit key (k = 128) and
    // SHA-512 that needs 64 + 64 + 2 = 130 bytes and is refused below.
    const int salt = salt_len < 0 ? int(digest.size()) : salt_len;
    // the encoded message must hold the digest, the salt and two bytes
    if (size_t(salt) + digest.size() + 2 > k) return Status::bad_parameters;
    r = mbedtls_rsa_rsassa_pss_sign_ext(ctx.get(), rng.f, rng.ctx, md, unsigned(digest.size()), digest.data(),
                                        salt, sig);
  } else {
    r = mbedtls_rsa_rsassa_pkcs1_v15_sign(ctx.get(), rng.f, rng.ctx, MBEDTLS_RSA_PRIVATE, md,
                                          unsigned(digest.size()), digest.data(), sig);
  }
  // Input that the library rejects is told apart from a failed computation.
  if (r != 0) return r == MBEDTLS_ERR_RSA_BAD_INPUT_DATA ? Status::bad_parameters : Status::failed;
  *sig_len = k;
  return Status::ok;
}

Status rsa_verify(const Rsa_key &key, Rsa_sign_padding pad, Digest_alg alg, Byte_view digest, int salt_len,
                  Byte_view sig) {
  mbedtls_md_type_t md;
  if (Status st = md_for(alg, digest, &md); st != Status::ok) return st;
  Rsa_ctx ctx(pad == Rsa_sign_padding::pss ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15, md);
  if (Status st = ctx.load(key, false); st != Status::ok) return st;
  // The verify calls get only a pointer and read k bytes from it, so the length has to be settled
  // here.
  if (sig.size() != ctx.len()) return Status::signature_invalid;
  int r;
  if (pad == Rsa_sign_padding::pss) {
    const int salt = salt_len < 0 ? int(digest.size()) : salt_len;
    // md appears twice: first for the message digest, then for mask generation, matching the
    // context that rsa_sign uses. The salt length must be the one used for signing.
    r = mbedtls_rsa_rsassa_pss_verify_ext(ctx.get(), nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md,
                                          unsigned(digest.size()), digest.data(), md, salt, sig.data());
  } else {
    r = mbedtls_rsa_rsassa_pkcs1_v15_verify(ctx.get(), nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md,
                                            unsigned(digest.size()), digest.data(), sig.data());
  }
  return r == 0 ? Status::ok : Status::signature_invalid;
}

Status rsa_encrypt(const Rsa_key &key, Rsa_enc_padding pad, Digest_alg oaep_alg, Byte_view label,
                   Byte_view in, uint8_t *out, size_t *out_len, Rng rng) {
  // oaep_alg counts only for OAEP; the other paddings ignore it.
  const mbedtls_md_type_t md = pad == Rsa_enc_padding::oaep ? md_type(oaep_alg) : MBEDTLS_MD_NONE;
  if (pad == Rsa_enc_padding::oaep && md == MBEDTLS_MD_NONE) return Status::not_supported;
  Rsa_ctx ctx(pad == Rsa_enc_padding::oaep ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15, md);
  if (Status st = ctx.load(key, false); st != Status::ok) return st;
  const size_t k = ctx.len();
  // Room for the message inside one block. With k = 256, PKCS#1 v1.5 leaves 245 bytes and OAEP
  // with SHA-256 leaves 256 - 64 - 2 = 190. The comparisons with k keep the unsigned subtractions
  // from wrapping on tiny keys.
  size_t max_in = k;
  if (pad == Rsa_enc_padding::pkcs1_v15) max_in = k < 11 ? 0 : k - 11;
  if (pad == Rsa_enc_padding::oaep) {
    const size_t h = digest_length(oaep_alg);
    max_in = k < 2 * h + 2 ? 0 : k - 2 * h - 2;
  }
  if (in.size() > max_in) return Status::bad_parameters;
  if (*out_len < k) {
    *out_len = k;
    return Status::short_buffer;
  }
  int r;
  if (pad == Rsa_enc_padding::none) {
    // Raw input is a big-endian number, so it goes to the end of the block: 3 bytes follow k - 3
    // zeros and keep their value.
    Secret block(k, 0);
    if (!in.empty()) std::memcpy(block.data() + k - in.size(), in.data(), in.size());
    r = mbedtls_rsa_public(ctx.get(), block.data(), out);
  } else if (pad == Rsa_enc_padding::pkcs1_v15) {
    r = mbedtls_rsa_rsaes_pkcs1_v15_encrypt(ctx.get(), rng.f, rng.ctx, MBEDTLS_RSA_PUBLIC, in.size(),
                                            in.data(), out);
  } else {
    r = mbedtls_rsa_rsaes_oaep_encrypt(ctx.get(), rng.f, rng.ctx, MBEDTLS_RSA_PUBLIC, label.data(),
                                       label.size(), in.size(), in.data(), out);
  }
  if (r != 0) return Status::bad_parameters;  // for example a raw input not below the modulus
  *out_len = k;
  return Status::ok;
}

Status rsa_decrypt(const Rsa_key &key, Rsa_enc_padding pad, Digest_alg oaep_alg, Byte_view label,
                   Byte_view in, uint8_t *out, size_t *out_len, Rng rng) {
  const mbedtls_md_type_t md = pad == Rsa_enc_padding::oaep ? md_type(oaep_alg) : MBEDTLS_MD_NONE;
  if (pad == Rsa_enc_padding::oaep && md == MBEDTLS_MD_NONE) return Status::not_supported;
  Rsa_ctx ctx(pad == Rsa_enc_padding::oaep ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15, md);
  if (Status st = ctx.load(key, true); st != Status::ok) return st;
  const size_t k = ctx.len();
  // Raw input may be shorter than k and is padded below. For the other modes the library reads k
  // bytes from the pointer, so the size must match.
  if (in.size() > k || (pad != Rsa_enc_padding::none && in.size() != k)) return Status::bad_parameters;
  // Decrypts into a local block, because the plaintext length n is known only afterwards; copy_out
  // then deals with the caller's buffer.
  Secret result(k);
  size_t n = 0;
  int r;
  if (pad == Rsa_enc_padding::none) {
    Secret block(k, 0);
    if (!in.empty()) std::memcpy(block.data() + k - in.size(), in.data(), in.size());
    // The random source blinds the private operation.
    r = mbedtls_rsa_private(ctx.get(), rng.f, rng.ctx, block.data(), result.data());
    // Raw decryption returns all k bytes, leading zeros included, so 3 bytes encrypted raw come
    // back as k bytes.
    n = k;
  } else if (pad == Rsa_enc_padding::pkcs1_v15) {
    r = mbedtls_rsa_rsaes_pkcs1_v15_decrypt(ctx.get(), rng.f, rng.ctx, MBEDTLS_RSA_PRIVATE, &n, in.data(),
                                            result.data(), result.size());
  } else {
    r = mbedtls_rsa_rsaes_oaep_decrypt(ctx.get(), rng.f, rng.ctx, MBEDTLS_RSA_PRIVATE, label.data(),
                                       label.size(), &n, in.data(), result.data(), result.size());
  }
  // Failures of the three modes share one status, so the caller is not told whether the padding or
  // something else was wrong.
  if (r != 0) return Status::bad_parameters;
  return copy_out(Byte_view(result).first(n), out, out_len);
}

Status rsa_generate(size_t bits, Byte_view e, Rsa_key *out, Rng rng) {
  Mpi ev(e);
  // Used when e is empty.
  int exponent = 65537;
  if (!e.empty()) {
    // At most 31 bits fit a positive int, and also the lowest limb, which is read alone on the
    // next line.
    if (ev.bits() > 31) return Status::bad_parameters;
    exponent = int(ev.get()->p[0]);
  }
  // An even exponent shares the factor 2 with p - 1 and has no inverse, so no private exponent
  // would exist.
  if (exponent < 3 || exponent % 2 == 0 || bits < 128 || bits > 8192) return Status::bad_parameters;
  Rsa_ctx ctx(MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  if (mbedtls_rsa_gen_key(ctx.get(), rng.f, rng.ctx, unsigned(bits), exponent) != 0) return Status::failed;
  Mpi n, p, q, d, ee, dp, dq, qp;
  if (mbedtls_rsa_export(ctx.get(), n.get(), p.get(), q.get(), d.get(), ee.get()) != 0 ||
      mbedtls_rsa_export_crt(ctx.get(), dp.get(), dq.get(), qp.get()) != 0)
    return Status::failed;
  // Numbers are padded to the width of what bounds them: d to the modulus, dp and qinv to p, dq to
  // q. A 2048-bit key thus has a 256-byte d and, with 1024-bit primes, 128-byte CRT values, even
  // if their top bytes are zero.
  out->n = n.to_bytes(n.bytes());
  out->e = ee.to_bytes(ee.bytes());
  out->d = d.to_secret(n.bytes());
  out->p = p.to_secret(p.bytes());
  out->q = q.to_secret(q.bytes());
  out->dp = dp.to_secret(p.bytes());
  out->dq = dq.to_secret(q.bytes());
  out->qinv = qp.to_secret(p.bytes());
  return Status::ok;
}

}  // namespace optee_crypto
