// The algorithm identifiers of the cryptographic states: class, allowed
// modes, and the engine each stands for.
#pragma once

#include <cstdint>
#include <optional>

#include "optee_crypto/authenc.h"
#include "optee_crypto/cipher.h"
#include "optee_crypto/digest.h"
#include "optee_crypto/ecc.h"
#include "optee_crypto/mac.h"

namespace optee_crypto {

// Operation modes of the calls.
enum Op_mode : uint32_t {
  kModeEncrypt = 0,
  kModeDecrypt = 1,
  kModeSign = 2,
  kModeVerify = 3,
  kModeMac = 4,
  kModeDigest = 5,
  kModeDerive = 6,
};

enum class Alg_kind : uint8_t {
  cipher,
  mac,
  authenc,
  digest,
  rsa_sign,    // PKCS#1 v1.5 (pss false) or PSS
  rsa_cipher,  // v1.5, OAEP, raw
  dsa,
  ecdsa,
  sm2_dsa,
  sm2_pke,
  dh,
  ecdh,
  sm2_kep,
  hkdf,
  concat_kdf,
  pbkdf2,
};

struct Algorithm {
  uint32_t id;
  Alg_kind kind;
  Cipher_alg cipher{};
  Mac_alg mac{};
  Authenc_alg authenc{};
  Digest_alg digest{};  // of digests, signatures, OAEP and the KDFs
  bool pss = false;
  uint8_t rsa_padding = 0;  // Rsa_enc_padding of rsa_cipher
  Ec_curve curve{};
};

std::optional<Algorithm> find_algorithm(uint32_t id);
// Whether a state of this algorithm may run in `mode`.
bool mode_allowed(const Algorithm &alg, uint32_t mode);

}  // namespace optee_crypto
