// Elliptic curves: ECDSA and ECDH on NIST P-192 to P-521, and the curve
// arithmetic SM2 uses on its own curve.
#pragma once

#include "optee_crypto/status.h"

namespace optee_crypto {

enum class Ec_curve : uint8_t { p192, p224, p256, p384, p521, sm2 };

size_t ec_curve_bits(Ec_curve curve);
size_t ec_coordinate_length(Ec_curve curve);

struct Ec_key {
  Ec_curve curve = Ec_curve::p256;
  Bytes x, y;  // public point
  Secret d;    // private scalar (empty for a public key)
};

// Signatures are r || s, each as long as a coordinate; the digest is cut to
// the curve's order length.
Status ecdsa_sign(const Ec_key &key, Byte_view digest, uint8_t *sig, size_t *sig_len, Rng rng = {});
Status ecdsa_verify(const Ec_key &key, Byte_view digest, Byte_view sig);
// The x coordinate of d * peer, as long as a coordinate; a peer point that
// is not on the curve is refused.
Status ecdh_derive(const Ec_key &own, Byte_view peer_x, Byte_view peer_y, uint8_t *out, size_t *out_len);
Status ec_generate_key(Ec_curve curve, Ec_key *out, Rng rng = {});
// Whether (x, y) is a point of the curve (and d, when present, its scalar).
Status ec_check_key(const Ec_key &key);

}  // namespace optee_crypto
