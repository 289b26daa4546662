/*
 * Signs, verifies, agrees on secrets, and makes and checks keys on elliptic curves. Each operation
 * loads a group of its own for the key's curve, turns the big-endian key fields into numbers, has
 * load_public or load_private check them, and then calls mbedtls. Nothing is kept between calls.
 * Signatures are r followed by s, both padded to the length of the group order.
 */
#include "optee_crypto/ecc.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>

#include "ec_group.h"
#include "scalar.h"

namespace optee_crypto {

size_t ec_curve_bits(Ec_curve curve) {
  switch (curve) {
    case Ec_curve::p192:
      return 192;
    case Ec_curve::p224:
      return 224;
    case Ec_curve::p256:
      return 256;
    case Ec_curve::p384:
      return 384;
    case Ec_curve::p521:
      return 521;
    case Ec_curve::sm2:
      return 256;
  }
  return 0;
}

// Rounds up to whole bytes: P-521 needs (521 + 7) / 8 = 66. A value outside the enumeration gives
// 0.
size_t ec_coordinate_length(Ec_curve curve) {
  return (ec_curve_bits(curve) + 7) / 8;
}

namespace {

Status load_public(Ec_group &g, const Ec_key &key, Ec_point *q) {
  if (!q->set(key.x, key.y)) return Status::bad_parameters;
  return g.check_public(*q);
}

// An empty d marks a public-only key and is refused. The library's check then demands a scalar
// from 1 to the group order minus 1.
Status load_private(Ec_group &g, const Ec_key &key, Mpi *d) {
  if (key.d.empty()) return Status::bad_parameters;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_read_binary(d->get(), key.d.data(), key.d.size()));
  return mbedtls_ecp_check_privkey(g.get(), d->get()) == 0 ? Status::ok : Status::bad_parameters;
}

}  // namespace

Status ecdsa_sign(const Ec_key &key, Byte_view digest, uint8_t *sig, size_t *sig_len, Rng rng) {
  Ec_group g;
  if (Status st = g.load(key.curve); st != Status::ok) return st;
  Mpi d, r, s;
  if (Status st = load_private(g, key, &d); st != Status::ok) return st;
  const size_t n = g.order_length();
  // The key is checked before the buffer, so a caller asking only for the size still needs a valid
  // private key. P-521 asks for 2 * 66 = 132 bytes.
  if (*sig_len < 2 * n) {
    *sig_len = 2 * n;
    return Status::short_buffer;
  }
  if (mbedtls_ecdsa_sign(g.get(), r.get(), s.get(), d.get(), digest.data(), digest.size(), rng.f, rng.ctx) !=
      0)
    return Status::failed;
  // Fixed widths let ecdsa_verify split the signature in the middle; a short r or s gets leading
  // zeros.
  if (!r.write(sig, n) || !s.write(sig + n, n)) return Status::failed;
  *sig_len = 2 * n;
  return Status::ok;
}

Status ecdsa_verify(const Ec_key &key, Byte_view digest, Byte_view sig) {
  Ec_group g;
  if (Status st = g.load(key.curve); st != Status::ok) return st;
  Ec_point q;
  if (Status st = load_public(g, key, &q); st != Status::ok) return st;
  const size_t n = g.order_length();
  // The exact length must hold before first(n) and subspan(n) cut the view below. A wrong length
  // counts as an invalid signature, not as a bad parameter.
  if (sig.size() != 2 * n) return Status::signature_invalid;
  Mpi r(sig.first(n)), s(sig.subspan(n));
  return mbedtls_ecdsa_verify(g.get(), digest.data(), digest.size(), q.get(), r.get(), s.get()) == 0
             ? Status::ok
             : Status::signature_invalid;
}

Status ecdh_derive(const Ec_key &own, Byte_view peer_x, Byte_view peer_y, uint8_t *out, size_t *out_len) {
  Ec_group g;
  if (Status st = g.load(own.curve); st != Status::ok) return st;
  Mpi d, z;
  if (Status st = load_private(g, own, &d); st != Status::ok) return st;
  Ec_point q;
  // The peer's point must pass the curve check before the private scalar is applied to it.
  if (!q.set(peer_x, peer_y) || g.check_public(q) != Status::ok) return Status::bad_parameters;
  const size_t len = g.coordinate_length();
  if (*out_len < len) {
    *out_len = len;
    return Status::short_buffer;
  }
  if (mbedtls_ecdh_compute_shared(g.get(), z.get(), q.get(), d.get(), random_for_mbedtls, nullptr) != 0)
    return Status::failed;
  // The result is the bare x coordinate of the shared point, with its leading zeros kept, so its
  // length depends on the curve alone.
  if (!z.write(out, len)) return Status::failed;
  *out_len = len;
  return Status::ok;
}

Status ec_generate_key(Ec_curve curve, Ec_key *out, Rng rng) {
  Ec_group g;
  if (Status st = g.load(curve); st != Status::ok) return st;
  Mpi d;
  Ec_point q;
  if (mbedtls_ecp_gen_keypair(g.get(), d.get(), q.get(), rng.f, rng.ctx) != 0) return Status::failed;
  const size_t len = g.coordinate_length();
  out->curve = curve;
  out->d = d.to_secret(g.order_length());
  Mpi x, y;
  // The generated point comes back normalized to Z = 1, so X and Y are already the affine
  // coordinates.
  OPTEE_CRYPTO_MPI(mbedtls_mpi_copy(x.get(), &q.get()->X));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_copy(y.get(), &q.get()->Y));
  out->x = x.to_bytes(len);
  out->y = y.to_bytes(len);
  return Status::ok;
}

Status ec_check_key(const Ec_key &key) {
  Ec_group g;
  if (Status st = g.load(key.curve); st != Status::ok) return st;
  Ec_point q;
  if (Status st = load_public(g, key, &q); st != Status::ok) return st;
  // A public-only key passes on the strength of the point check alone.
  if (key.d.empty()) return Status::ok;
  Mpi d;
  if (Status st = load_private(g, key, &d); st != Status::ok) return st;
  Ec_point p;
  // Recomputes d * G to catch a private scalar that is valid by itself but belongs to another
  // public point.
  if (Status st = g.mul_base(&p, d); st != Status::ok) return st;
  return mbedtls_ecp_point_cmp(p.get(), q.get()) == 0 ? Status::ok : Status::bad_parameters;
}

}  // namespace optee_crypto
