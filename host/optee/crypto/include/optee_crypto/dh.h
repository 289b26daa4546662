// Finite-field Diffie-Hellman: the shared secret y_peer ^ x mod p, as long
// as p.
#pragma once

#include "optee_crypto/status.h"

namespace optee_crypto {

struct Dh_key {
  Bytes p, g, y;
  Secret x;
};

// The peer's public value must lie in [2, p - 2].
Status dh_derive(const Dh_key &own, Byte_view peer_y, uint8_t *out, size_t *out_len);
// Fills x (of x_bits bits, or as long as p less one bit when 0) and y.
Status dh_generate_key(Dh_key *key, size_t x_bits, Rng rng = {});

}  // namespace optee_crypto
