// Key derivation: HKDF (RFC 5869), the concatenation KDF of NIST SP 800-56A
// (one-step, digest-based) and PBKDF2 with HMAC (RFC 8018).
#pragma once

#include "optee_crypto/digest.h"

namespace optee_crypto {

// An empty salt means a salt of zeros as long as the digest; out_len at
// most 255 digests.
Status hkdf(Digest_alg alg, Byte_view ikm, Byte_view salt, Byte_view info, uint8_t *out, size_t out_len);

// K = H(counter || Z || OtherInfo) for counter 1, 2, ... (32-bit big
// endian), cut to out_len bytes.
Status concat_kdf(Digest_alg alg, Byte_view z, Byte_view other_info, uint8_t *out, size_t out_len);

// iterations >= 1.
Status pbkdf2_hmac(Digest_alg alg, Byte_view password, Byte_view salt, uint32_t iterations, uint8_t *out,
                   size_t out_len);

}  // namespace optee_crypto
