/*
 * Signs, verifies and generates keys for DSA using mbedTLS big numbers. Each operation first loads
 * the domain parameters and checks their ranges, then works modulo p for powers and modulo q for
 * exponents. Signing and verification share the step that turns a digest into a number, and a
 * signature is r followed by s, each as long as q.
 */
#include "optee_crypto/dsa.h"

#include "scalar.h"

namespace optee_crypto {
namespace {

struct Domain {
  Mpi p, q, g;
  explicit Domain(const Dsa_key &k) : p(k.p), q(k.q), g(k.g) {}
  // Requires 1 < g < p and a p with more bits than q. The length test matters because signatures
  // and private keys are sized by q and public keys by p.
  bool valid() const {
    return p.ok() && q.ok() && g.ok() && q.bits() >= 2 && p.bits() > q.bits() &&
           mbedtls_mpi_cmp_int(g.get(), 1) > 0 && mbedtls_mpi_cmp_mpi(g.get(), p.get()) < 0;
  }
};

// The leftmost bits of the digest, as many as q has.
Status digest_number(Byte_view digest, const Mpi &q, Mpi *z) {
  OPTEE_CRYPTO_MPI(mbedtls_mpi_read_binary(z->get(), digest.data(), digest.size()));
  const size_t nbits = q.bits();
  // A 512-bit digest with a 256-bit q is shifted right by 256 bits; a 160-bit digest is used
  // whole. The result may still be q or more, which the later reductions modulo q take care of.
  if (digest.size() * 8 > nbits) OPTEE_CRYPTO_MPI(mbedtls_mpi_shift_r(z->get(), digest.size() * 8 - nbits));
  return Status::ok;
}

}  // namespace

Status dsa_sign(const Dsa_key &key, Byte_view digest, uint8_t *sig, size_t *sig_len, Rng rng) {
  Domain dom(key);
  Mpi x(key.x);
  // The private key must lie from 1 to q - 1.
  if (!dom.valid() || !x.ok() || x.is_zero() || mbedtls_mpi_cmp_mpi(x.get(), dom.q.get()) >= 0)
    return Status::bad_parameters;
  const size_t qlen = dom.q.bytes();
  if (*sig_len < 2 * qlen) {
    *sig_len = 2 * qlen;
    return Status::short_buffer;
  }
  Mpi z, k, r, s, kinv, t;
  if (Status st = digest_number(digest, dom.q, &z); st != Status::ok) return st;
  // A zero r or s is not a valid signature and calls for a new k. The limit makes the call end
  // with an error if the parameters keep giving zeros.
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (Status st = random_scalar(dom.q, &k, rng); st != Status::ok) return st;
    // r = (g^k mod p) mod q and s = (z + x * r) / k mod q. With p = 23, q = 11, g = 4, x = 3, k =
    // 5 and z = 7, g^k is 12, so r = 1; the inverse of 5 is 9, so s = 9 * 10 mod 11 = 2.
    OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(t.get(), dom.g.get(), k.get(), dom.p.get(), nullptr));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(r.get(), t.get(), dom.q.get()));
    if (r.is_zero()) continue;
    OPTEE_CRYPTO_MPI(mbedtls_mpi_inv_mod(kinv.get(), k.get(), dom.q.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(t.get(), x.get(), r.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_add_mpi(t.get(), t.get(), z.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(t.get(), t.get(), kinv.get()));
    OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(s.get(), t.get(), dom.q.get()));
    if (s.is_zero()) continue;
    // Both halves have the fixed width qlen, because dsa_verify splits the signature there.
    if (!r.write(sig, qlen) || !s.write(sig + qlen, qlen)) return Status::failed;
    *sig_len = 2 * qlen;
    return Status::ok;
  }
  return Status::failed;
}

Status dsa_verify(const Dsa_key &key, Byte_view digest, Byte_view sig) {
  Domain dom(key);
  Mpi y(key.y);
  if (!dom.valid() || !y.ok() || y.is_zero()) return Status::bad_parameters;
  const size_t qlen = dom.q.bytes();
  // A wrong length is reported as an invalid signature, not as a bad parameter, since it says
  // nothing against the key.
  if (sig.size() != 2 * qlen) return Status::signature_invalid;
  Mpi r(sig.first(qlen)), s(sig.subspan(qlen)), z, w, u1, u2, v1, v2, v;
  // r and s must lie from 1 to q - 1. This comes before the inversion of s, which has no result
  // for 0.
  for (const Mpi *m : {&r, &s})
    if (m->is_zero() || mbedtls_mpi_cmp_mpi(m->get(), dom.q.get()) >= 0) return Status::signature_invalid;
  if (Status st = digest_number(digest, dom.q, &z); st != Status::ok) return st;
  // Continuing the example, y = 18 and w = 6, so u1 = 9 and u2 = 6. Then g^9 = 13 and y^6 = 8,
  // whose product is 12 modulo 23 and 1 modulo 11, equal to r.
  OPTEE_CRYPTO_MPI(mbedtls_mpi_inv_mod(w.get(), s.get(), dom.q.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(u1.get(), z.get(), w.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(u1.get(), u1.get(), dom.q.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(u2.get(), r.get(), w.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(u2.get(), u2.get(), dom.q.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(v1.get(), dom.g.get(), u1.get(), dom.p.get(), nullptr));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(v2.get(), y.get(), u2.get(), dom.p.get(), nullptr));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mul_mpi(v.get(), v1.get(), v2.get()));
  // The reduction modulo p has to come before the one modulo q; reducing the product by q directly
  // would give another value.
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(v.get(), v.get(), dom.p.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(v.get(), v.get(), dom.q.get()));
  return mbedtls_mpi_cmp_mpi(v.get(), r.get()) == 0 ? Status::ok : Status::signature_invalid;
}

Status dsa_generate_key(Dsa_key *key, Rng rng) {
  Domain dom(*key);
  if (!dom.valid()) return Status::bad_parameters;
  Mpi x, y;
  if (Status st = random_scalar(dom.q, &x, rng); st != Status::ok) return st;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_exp_mod(y.get(), dom.g.get(), x.get(), dom.p.get(), nullptr));
  // The key is written only after all the arithmetic has succeeded. x takes the width of q and y
  // that of p, with leading zeros kept.
  key->x = x.to_secret(dom.q.bytes());
  key->y = y.to_bytes(dom.p.bytes());
  return Status::ok;
}

}  // namespace optee_crypto
