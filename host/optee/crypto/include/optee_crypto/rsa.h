// RSA: PKCS#1 v1.5 and PSS signatures, PKCS#1 v1.5 and OAEP encryption, and
// the raw operation, on big-endian key components.
#pragma once

#include "optee_crypto/digest.h"

namespace optee_crypto {

struct Rsa_key {
  Bytes n, e;                    // public part
  Secret d, p, q, dp, dq, qinv;  // private part (d alone, or with the primes)
  bool has_private() const { return !d.empty(); }
};

enum class Rsa_sign_padding : uint8_t { pkcs1_v15, pss };
enum class Rsa_enc_padding : uint8_t { none, pkcs1_v15, oaep };

// Length in bytes of the modulus.
size_t rsa_modulus_length(const Rsa_key &key);

// digest must have the digest's length. salt_len < 0 means the digest's
// length (PSS only). The signature has the modulus' length.
Status rsa_sign(const Rsa_key &key, Rsa_sign_padding pad, Digest_alg alg, Byte_view digest, int salt_len,
                uint8_t *sig, size_t *sig_len, Rng rng = {});
// ok or signature_invalid.
Status rsa_verify(const Rsa_key &key, Rsa_sign_padding pad, Digest_alg alg, Byte_view digest, int salt_len,
                  Byte_view sig);

// oaep_alg is the OAEP digest (also for MGF1) and label its label. Without
// padding the input is a number below the modulus, at most the modulus'
// length, and the output has the modulus' length.
Status rsa_encrypt(const Rsa_key &key, Rsa_enc_padding pad, Digest_alg oaep_alg, Byte_view label,
                   Byte_view in, uint8_t *out, size_t *out_len, Rng rng = {});
Status rsa_decrypt(const Rsa_key &key, Rsa_enc_padding pad, Digest_alg oaep_alg, Byte_view label,
                   Byte_view in, uint8_t *out, size_t *out_len, Rng rng = {});

// A new key of `bits` bits; e empty means 65537.
Status rsa_generate(size_t bits, Byte_view e, Rsa_key *out, Rng rng = {});

}  // namespace optee_crypto
