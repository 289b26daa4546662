// DSA over the domain parameters (p, q, g): signatures r || s, each as
// long as q, and key pairs for given domain parameters.
#pragma once

#include "optee_crypto/status.h"

namespace optee_crypto {

struct Dsa_key {
  Bytes p, q, g, y;
  Secret x;
};

// The digest is cut to the leftmost bits of q's length.
Status dsa_sign(const Dsa_key &key, Byte_view digest, uint8_t *sig, size_t *sig_len, Rng rng = {});
// ok or signature_invalid.
Status dsa_verify(const Dsa_key &key, Byte_view digest, Byte_view sig);
// Fills x and y for the key's p, q and g.
Status dsa_generate_key(Dsa_key *key, Rng rng = {});

}  // namespace optee_crypto
