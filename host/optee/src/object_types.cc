/*
 * Answers which key sizes and attributes an object type has, from one constant table with a row
 * per type. Each row joins a size predicate, a list of attribute specs and a few fields that
 * matter only for some key kinds. type_info() finds the row by type, and callers then use its
 * predicate and lists directly. curve_bits() stands apart and maps a curve identifier to its key
 * size. Everything is constant, so no lock is needed and the pointers and spans handed out stay
 * valid for the whole run.
 */
#include "object_types.h"

#include <utee_types.h>

namespace optee {

namespace {

// Whole bytes within inclusive bounds: with 80 and 512, both 80 and 88 pass but 84 does not.
bool mult8(std::uint32_t b, std::uint32_t lo, std::uint32_t hi) {
  return b % 8 == 0 && b >= lo && b <= hi;
}

bool aes_size(std::uint32_t b) {
  return b == 128 || b == 192 || b == 256;
}
// DES sizes count the parity bits, so a key is 8 full bytes.
bool des_size(std::uint32_t b) {
  return b == 64;
}
// Two-key or three-key triple DES, 16 or 24 bytes with parity.
bool des3_size(std::uint32_t b) {
  return b == 128 || b == 192;
}
bool sm4_size(std::uint32_t b) {
  return b == 128;
}
// The HMAC types take a range of lengths, not a fixed one, and the bounds differ by hash: MD5
// allows 8 to 64 bytes, SHA-256 allows 24 to 128.
bool hmac_md5_size(std::uint32_t b) {
  return mult8(b, 64, 512);
}
bool hmac_sha1_size(std::uint32_t b) {
  return mult8(b, 80, 512);
}
bool hmac_sha224_size(std::uint32_t b) {
  return mult8(b, 112, 512);
}
bool hmac_sha256_size(std::uint32_t b) {
  return mult8(b, 192, 1024);
}
bool hmac_sha384_size(std::uint32_t b) {
  return mult8(b, 256, 1024);
}
bool hmac_sha512_size(std::uint32_t b) {
  return mult8(b, 256, 1024);
}
bool hmac_sm3_size(std::uint32_t b) {
  return mult8(b, 80, 1024);
}
// From a single byte up to 512 bytes. The key derivation inputs in the table share this range.
bool generic_size(std::uint32_t b) {
  return mult8(b, 8, 4096);
}
// Steps of 64 bits, unlike the 8-bit steps of dh_size: 264 is a DH size but no RSA size.
bool rsa_size(std::uint32_t b) {
  return b % 64 == 0 && b >= 256 && b <= 4096;
}
// Steps of 64 up to 1024, then just two larger sizes; 1536 is refused.
bool dsa_size(std::uint32_t b) {
  return (b % 64 == 0 && b >= 512 && b <= 1024) || b == 2048 || b == 3072;
}
bool dh_size(std::uint32_t b) {
  return mult8(b, 256, 2048);
}
// 521 is no multiple of 8, so a value on that curve needs 66 bytes and the size cannot go through
// mult8.
bool nist_size(std::uint32_t b) {
  return b == 192 || b == 224 || b == 256 || b == 384 || b == 521;
}
bool sm2_size(std::uint32_t b) {
  return b == 256;
}

// The single-attribute lists differ only in the identifier. In the table, each list's identifier
// matches the `secret_attr` of its row, and the two must stay equal.
constexpr Attr_spec kSecret[] = {{UTEE_ATTR_SECRET_VALUE, true}};
constexpr Attr_spec kHkdf[] = {{UTEE_ATTR_HKDF_IKM, true}};
constexpr Attr_spec kConcat[] = {{UTEE_ATTR_CONCAT_KDF_Z, true}};
constexpr Attr_spec kPbkdf2[] = {{UTEE_ATTR_PBKDF2_PASSWORD, true}};
constexpr Attr_spec kRsaPublic[] = {{UTEE_ATTR_RSA_MODULUS, true}, {UTEE_ATTR_RSA_PUBLIC_EXPONENT, true}};
// Modulus and both exponents are enough for a pair; the five CRT values are optional. The flags
// are per attribute and do not say that the CRT values belong together.
constexpr Attr_spec kRsaPair[] = {
    {UTEE_ATTR_RSA_MODULUS, true},          {UTEE_ATTR_RSA_PUBLIC_EXPONENT, true},
    {UTEE_ATTR_RSA_PRIVATE_EXPONENT, true}, {UTEE_ATTR_RSA_PRIME1, false},
    {UTEE_ATTR_RSA_PRIME2, false},          {UTEE_ATTR_RSA_EXPONENT1, false},
    {UTEE_ATTR_RSA_EXPONENT2, false},       {UTEE_ATTR_RSA_COEFFICIENT, false},
};
constexpr Attr_spec kDsaPublic[] = {{UTEE_ATTR_DSA_PRIME, true},
                                    {UTEE_ATTR_DSA_SUBPRIME, true},
                                    {UTEE_ATTR_DSA_BASE, true},
                                    {UTEE_ATTR_DSA_PUBLIC_VALUE, true}};
constexpr Attr_spec kDsaPair[] = {{UTEE_ATTR_DSA_PRIME, true},
                                  {UTEE_ATTR_DSA_SUBPRIME, true},
                                  {UTEE_ATTR_DSA_BASE, true},
                                  {UTEE_ATTR_DSA_PUBLIC_VALUE, true},
                                  {UTEE_ATTR_DSA_PRIVATE_VALUE, true}};
// Unlike DSA, the subprime is optional here, and so is the length of the private value.
constexpr Attr_spec kDhPair[] = {{UTEE_ATTR_DH_PRIME, true},        {UTEE_ATTR_DH_BASE, true},
                                 {UTEE_ATTR_DH_PUBLIC_VALUE, true}, {UTEE_ATTR_DH_PRIVATE_VALUE, true},
                                 {UTEE_ATTR_DH_SUBPRIME, false},    {UTEE_ATTR_DH_X_BITS, false}};
constexpr Attr_spec kEccPublic[] = {
    {UTEE_ATTR_ECC_PUBLIC_VALUE_X, true}, {UTEE_ATTR_ECC_PUBLIC_VALUE_Y, true}, {UTEE_ATTR_ECC_CURVE, true}};
// Not the public list with one more at the end: the private value comes third, before the curve.
// Code that walks both lists must go by identifier, not by index.
constexpr Attr_spec kEccPair[] = {{UTEE_ATTR_ECC_PUBLIC_VALUE_X, true},
                                  {UTEE_ATTR_ECC_PUBLIC_VALUE_Y, true},
                                  {UTEE_ATTR_ECC_PRIVATE_VALUE, true},
                                  {UTEE_ATTR_ECC_CURVE, true}};

// Fills the members in the order Type_info declares them; the 0 means no public type and the last
// false means not SM2. A change to that order must be made here and in the rows written out below.
#define SECRET(t, size, spec, attr, exact) \
  { t, Key_kind::Secret, size, spec, 0, attr, exact, false }

// Type values must be unique, since the lookup stops at the first match. `exact` is true only for
// the block ciphers, whose secret must be of an allowed size: an AES secret is 16, 24 or 32 bytes.
// The key pairs name their public type, except DH, which has no public key type in the table. The
// last flag separates SM2 rows from NIST rows, as both are of kind Ecc.
constexpr Type_info kTypes[] = {
    SECRET(UTEE_TYPE_AES, aes_size, kSecret, UTEE_ATTR_SECRET_VALUE, true),
    SECRET(UTEE_TYPE_DES, des_size, kSecret, UTEE_ATTR_SECRET_VALUE, true),
    SECRET(UTEE_TYPE_DES3, des3_size, kSecret, UTEE_ATTR_SECRET_VALUE, true),
    SECRET(UTEE_TYPE_SM4, sm4_size, kSecret, UTEE_ATTR_SECRET_VALUE, true),
    SECRET(UTEE_TYPE_HMAC_MD5, hmac_md5_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SHA1, hmac_sha1_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SHA224, hmac_sha224_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SHA256, hmac_sha256_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SHA384, hmac_sha384_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SHA512, hmac_sha512_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HMAC_SM3, hmac_sm3_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_GENERIC_SECRET, generic_size, kSecret, UTEE_ATTR_SECRET_VALUE, false),
    SECRET(UTEE_TYPE_HKDF_IKM, generic_size, kHkdf, UTEE_ATTR_HKDF_IKM, false),
    SECRET(UTEE_TYPE_CONCAT_KDF_Z, generic_size, kConcat, UTEE_ATTR_CONCAT_KDF_Z, false),
    SECRET(UTEE_TYPE_PBKDF2_PASSWORD, generic_size, kPbkdf2, UTEE_ATTR_PBKDF2_PASSWORD, false),
    {UTEE_TYPE_RSA_PUBLIC_KEY, Key_kind::Rsa, rsa_size, kRsaPublic, 0, 0, false, false},
    {UTEE_TYPE_RSA_KEYPAIR, Key_kind::Rsa, rsa_size, kRsaPair, UTEE_TYPE_RSA_PUBLIC_KEY, 0, false, false},
    {UTEE_TYPE_DSA_PUBLIC_KEY, Key_kind::Dsa, dsa_size, kDsaPublic, 0, 0, false, false},
    {UTEE_TYPE_DSA_KEYPAIR, Key_kind::Dsa, dsa_size, kDsaPair, UTEE_TYPE_DSA_PUBLIC_KEY, 0, false, false},
    {UTEE_TYPE_DH_KEYPAIR, Key_kind::Dh, dh_size, kDhPair, 0, 0, false, false},
    {UTEE_TYPE_ECDSA_PUBLIC_KEY, Key_kind::Ecc, nist_size, kEccPublic, 0, 0, false, false},
    {UTEE_TYPE_ECDSA_KEYPAIR, Key_kind::Ecc, nist_size, kEccPair, UTEE_TYPE_ECDSA_PUBLIC_KEY, 0, false,
     false},
    {UTEE_TYPE_ECDH_PUBLIC_KEY, Key_kind::Ecc, nist_size, kEccPublic, 0, 0, false, false},
    {UTEE_TYPE_ECDH_KEYPAIR, Key_kind::Ecc, nist_size, kEccPair, UTEE_TYPE_ECDH_PUBLIC_KEY, 0, false, false},
    {UTEE_TYPE_SM2_DSA_PUBLIC_KEY, Key_kind::Ecc, sm2_size, kEccPublic, 0, 0, false, true},
    {UTEE_TYPE_SM2_DSA_KEYPAIR, Key_kind::Ecc, sm2_size, kEccPair, UTEE_TYPE_SM2_DSA_PUBLIC_KEY, 0, false,
     true},
    {UTEE_TYPE_SM2_KEP_PUBLIC_KEY, Key_kind::Ecc, sm2_size, kEccPublic, 0, 0, false, true},
    {UTEE_TYPE_SM2_KEP_KEYPAIR, Key_kind::Ecc, sm2_size, kEccPair, UTEE_TYPE_SM2_KEP_PUBLIC_KEY, 0, false,
     true},
    {UTEE_TYPE_SM2_PKE_PUBLIC_KEY, Key_kind::Ecc, sm2_size, kEccPublic, 0, 0, false, true},
    {UTEE_TYPE_SM2_PKE_KEYPAIR, Key_kind::Ecc, sm2_size, kEccPair, UTEE_TYPE_SM2_PKE_PUBLIC_KEY, 0, false,
     true},
};

#undef SECRET

}  // namespace

// Linear search over a short table. The pointer refers to static storage, so callers may keep it
// and must not free it.
const Type_info *type_info(std::uint32_t type) {
  for (const Type_info &t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// The size does not identify the curve: P-256 and SM2 both give 256. A caller that must tell them
// apart needs the curve identifier or the type's `sm2` flag.
std::uint32_t curve_bits(std::uint32_t curve) {
  switch (curve) {
    case UTEE_ECC_CURVE_NIST_P192:
      return 192;
    case UTEE_ECC_CURVE_NIST_P224:
      return 224;
    case UTEE_ECC_CURVE_NIST_P256:
      return 256;
    case UTEE_ECC_CURVE_NIST_P384:
      return 384;
    case UTEE_ECC_CURVE_NIST_P521:
      return 521;
    case UTEE_ECC_CURVE_SM2:
      return 256;
    default:
      return 0;
  }
}

}  // namespace optee
