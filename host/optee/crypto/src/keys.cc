/*
 * Copies the attributes of a key object into the key structures of the algorithms. Each loader
 * reads one attribute after another and returns the first error, so after a failure the structure
 * may be partly filled and must not be used. Private parts are read only on request, except for
 * DH, whose loader reads the private value each time.
 */
#include "keys.h"

namespace optee_crypto {
namespace {

uint32_t need(utee_handle obj, uint32_t id, Secret *out) {
  return read_attribute(obj, id, out);
}

// Overload for public parts: the value is read into a Secret and copied over. The type of the
// destination field picks the overload.
uint32_t need(utee_handle obj, uint32_t id, Bytes *out) {
  Secret s;
  if (uint32_t r = read_attribute(obj, id, &s); r != UTEE_SUCCESS) return r;
  out->assign(s.begin(), s.end());
  return UTEE_SUCCESS;
}

// An attribute that a key may lack.
uint32_t optional(utee_handle obj, uint32_t id, Secret *out) {
  uint32_t r = read_attribute(obj, id, out);
  // Only a missing attribute becomes success, with an empty value; other errors still reach the
  // caller.
  if (r == UTEE_ERROR_ITEM_NOT_FOUND) {
    out->clear();
    return UTEE_SUCCESS;
  }
  return r;
}

// The do-while makes the macro a single statement, so it can follow an if without braces. It
// returns from the enclosing function.
#define OPTEE_TRY(call)                                      \
  do {                                                       \
    if (uint32_t r_ = (call); r_ != UTEE_SUCCESS) return r_; \
  } while (0)

}  // namespace

uint32_t load_rsa(utee_handle obj, bool need_private, Rsa_key *k) {
  OPTEE_TRY(need(obj, UTEE_ATTR_RSA_MODULUS, &k->n));
  OPTEE_TRY(need(obj, UTEE_ATTR_RSA_PUBLIC_EXPONENT, &k->e));
  if (!need_private) return UTEE_SUCCESS;
  OPTEE_TRY(need(obj, UTEE_ATTR_RSA_PRIVATE_EXPONENT, &k->d));
  // The primes may be missing; Rsa_ctx::load then leaves them out, and the library recovers them
  // from n, e and d.
  OPTEE_TRY(optional(obj, UTEE_ATTR_RSA_PRIME1, &k->p));
  OPTEE_TRY(optional(obj, UTEE_ATTR_RSA_PRIME2, &k->q));
  return UTEE_SUCCESS;
}

uint32_t load_dsa(utee_handle obj, bool need_private, Dsa_key *k) {
  OPTEE_TRY(need(obj, UTEE_ATTR_DSA_PRIME, &k->p));
  OPTEE_TRY(need(obj, UTEE_ATTR_DSA_SUBPRIME, &k->q));
  OPTEE_TRY(need(obj, UTEE_ATTR_DSA_BASE, &k->g));
  OPTEE_TRY(need(obj, UTEE_ATTR_DSA_PUBLIC_VALUE, &k->y));
  if (need_private) OPTEE_TRY(need(obj, UTEE_ATTR_DSA_PRIVATE_VALUE, &k->x));
  return UTEE_SUCCESS;
}

uint32_t load_dh(utee_handle obj, Dh_key *k) {
  OPTEE_TRY(need(obj, UTEE_ATTR_DH_PRIME, &k->p));
  OPTEE_TRY(need(obj, UTEE_ATTR_DH_BASE, &k->g));
  OPTEE_TRY(need(obj, UTEE_ATTR_DH_PRIVATE_VALUE, &k->x));
  return UTEE_SUCCESS;
}

uint32_t load_ec(utee_handle obj, Ec_curve curve, bool need_private, Ec_key *k) {
  Secret c;
  OPTEE_TRY(need(obj, UTEE_ATTR_ECC_CURVE, &c));
  // The curve number sits little-endian in the first four bytes, the layout that
  // Liboptee_key_objects::attribute gives a value attribute: 03 00 00 00 reads as 3. A shorter
  // value reads as 0.
  const uint32_t id =
      c.size() >= 4 ? uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24 : 0;
  // Indexed by the numeric value of Ec_curve, so the entries must stay in the order of its
  // enumerators.
  static constexpr uint32_t kIds[] = {UTEE_ECC_CURVE_NIST_P192, UTEE_ECC_CURVE_NIST_P224,
                                      UTEE_ECC_CURVE_NIST_P256, UTEE_ECC_CURVE_NIST_P384,
                                      UTEE_ECC_CURVE_NIST_P521, UTEE_ECC_CURVE_SM2};
  if (id != kIds[size_t(curve)]) return UTEE_ERROR_BAD_PARAMETERS;
  k->curve = curve;
  OPTEE_TRY(need(obj, UTEE_ATTR_ECC_PUBLIC_VALUE_X, &k->x));
  OPTEE_TRY(need(obj, UTEE_ATTR_ECC_PUBLIC_VALUE_Y, &k->y));
  if (need_private) OPTEE_TRY(need(obj, UTEE_ATTR_ECC_PRIVATE_VALUE, &k->d));
  return UTEE_SUCCESS;
}

uint32_t load_sm2(utee_handle obj, bool need_private, Sm2_key *k) {
  Ec_key e;
  OPTEE_TRY(load_ec(obj, Ec_curve::sm2, need_private, &e));
  // coordinates and scalar as 32 bytes
  auto fit = [](auto &v) {
    // Strips surplus leading zeros, then pads: 33 bytes with a zero in front become 32, and 31
    // bytes gain one zero. 33 bytes with a nonzero front stay 33 and are refused.
    while (v.size() > 32 && v.front() == 0)
      v.erase(v.begin());
    // The min keeps the unsigned subtraction from wrapping when the value is still too long.
    v.insert(v.begin(), 32 - std::min<size_t>(32, v.size()), 0);
    return v.size() == 32;
  };
  if (!fit(e.x) || !fit(e.y) || (need_private && !fit(e.d))) return UTEE_ERROR_BAD_PARAMETERS;
  k->x = e.x;
  k->y = e.y;
  k->d = e.d;
  return UTEE_SUCCESS;
}

}  // namespace optee_crypto
