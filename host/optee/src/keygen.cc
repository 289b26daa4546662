/*
 * Generates random keys with Mbed TLS and returns them as attribute lists. generate_key picks a
 * generator by the kind of the type, and the generators that take parameters check them before
 * drawing random numbers. Library calls are chained on one result code, so the first failure skips
 * the rest and goes through from_mbedtls. Attributes are appended only after all steps have
 * succeeded. The caller stores the list as the object's key without another check, so a generator
 * must append everything the type needs.
 */
#include "keygen.h"

#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>
#include <optee_crypto/status.h>
#include <utee_types.h>

#include "ec_group.h"
#include "key_check.h"

namespace optee {

namespace {

// Passed to Mbed TLS as its random callback, with a null context.
constexpr auto rng = optee_crypto::random_for_mbedtls;

using optee_crypto::Mpi;

// Writes the number as big-endian bytes, padded with leading zeros to `len`, or in its shortest
// form when `len` is 0. A nonzero `len` must be large enough for n, because the result of the
// write is not looked at.
Attribute ref(std::uint32_t id, const mbedtls_mpi &n, std::size_t len = 0) {
  Attribute a;
  a.id = id;
  a.bytes.resize(len ? len : mbedtls_mpi_size(&n));
  (void)mbedtls_mpi_write_binary(&n, a.bytes.data(), a.bytes.size());
  return a;
}
Attribute ref(std::uint32_t id, const Mpi &n, std::size_t len = 0) {
  return ref(id, *n.get(), len);
}

Attribute copy_of(const Attribute &p) {
  return p;
}

Attribute value(std::uint32_t id, std::uint32_t a) {
  Attribute v;
  v.id = id;
  v.a = a;
  return v;
}

// Only the bare allocation error becomes OUT_OF_MEMORY. Mbed TLS may add a low-level code to a
// high-level one, and such a sum ends up as GENERIC.
std::uint32_t from_mbedtls(int r) {
  if (r == 0) return UTEE_SUCCESS;
  if (r == MBEDTLS_ERR_MPI_ALLOC_FAILED) return UTEE_ERROR_OUT_OF_MEMORY;
  return UTEE_ERROR_GENERIC;
}

// Has no parameters to check and relies on the caller for a size the type allows: 128 bits give 16
// bytes.
std::uint32_t gen_secret(const Type_info &t, std::uint32_t bits, std::vector<Attribute> &out) {
  Attribute a;
  a.id = t.secret_attr;
  a.bytes.resize(bits / 8);
  if (optee_crypto::random_bytes(a.bytes.data(), a.bytes.size()) != optee_crypto::Status::ok)
    return UTEE_ERROR_GENERIC;
  out.push_back(std::move(a));
  return UTEE_SUCCESS;
}

std::uint32_t gen_rsa(std::uint32_t bits, const std::vector<Attribute> &params, std::vector<Attribute> &out) {
  // Used when the caller gives no public exponent.
  int exponent = 65537;
  if (const Attribute *e = find_attribute(params, UTEE_ATTR_RSA_PUBLIC_EXPONENT)) {
    // The limit counts leading zeros too, so five bytes are refused whatever their value. Four
    // bytes always fit the 64-bit accumulator.
    if (e->bytes.empty() || e->bytes.size() > 4) return UTEE_ERROR_BAD_PARAMETERS;
    std::uint64_t v = 0;
    for (std::uint8_t b : e->bytes)
      v = (v << 8) | b;
    // The exponent must be odd and at least 3, and must fit the int that mbedtls_rsa_gen_key
    // takes. The bytes 01 00 01 accumulate as 1, 256, 65537 and pass.
    if (v < 3 || v % 2 == 0 || v > 0x7FFFFFFF) return UTEE_ERROR_BAD_PARAMETERS;
    exponent = int(v);
  }
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  int r = mbedtls_rsa_gen_key(&rsa, rng, nullptr, bits, exponent);
  Mpi n, e, d, p, q, dp, dq, qp;
  // The exports copy the numbers into the local Mpi objects, so the context can be freed before
  // the attributes are built. It is freed on the failure path as well.
  if (r == 0) r = mbedtls_rsa_export(&rsa, n.get(), p.get(), q.get(), d.get(), e.get());
  if (r == 0) r = mbedtls_rsa_export_crt(&rsa, dp.get(), dq.get(), qp.get());
  mbedtls_rsa_free(&rsa);
  if (r != 0) return from_mbedtls(r);
  // The modulus gets the full key length, 256 bytes for 2048 bits; the other parts are written in
  // their shortest form.
  out.push_back(ref(UTEE_ATTR_RSA_MODULUS, n, bits / 8));
  out.push_back(ref(UTEE_ATTR_RSA_PUBLIC_EXPONENT, e));
  out.push_back(ref(UTEE_ATTR_RSA_PRIVATE_EXPONENT, d));
  out.push_back(ref(UTEE_ATTR_RSA_PRIME1, p));
  out.push_back(ref(UTEE_ATTR_RSA_PRIME2, q));
  out.push_back(ref(UTEE_ATTR_RSA_EXPONENT1, dp));
  out.push_back(ref(UTEE_ATTR_RSA_EXPONENT2, dq));
  out.push_back(ref(UTEE_ATTR_RSA_COEFFICIENT, qp));
  return UTEE_SUCCESS;
}

// A random x with 1 <= x < limit.
int random_below(Mpi &x, const Mpi &limit) {
  return mbedtls_mpi_random(x.get(), 1, limit.get(), rng, nullptr);
}

// y = g^x mod p for DSA (x below q) and DH (x of x_bits bits, or below q,
// or below p - 1).
std::uint32_t gen_dlog(bool dsa, std::uint32_t bits, const std::vector<Attribute> &params,
                       std::vector<Attribute> &out) {
  const std::uint32_t id_p = dsa ? UTEE_ATTR_DSA_PRIME : UTEE_ATTR_DH_PRIME;
  const std::uint32_t id_q = dsa ? UTEE_ATTR_DSA_SUBPRIME : UTEE_ATTR_DH_SUBPRIME;
  const std::uint32_t id_g = dsa ? UTEE_ATTR_DSA_BASE : UTEE_ATTR_DH_BASE;
  const Attribute *ap = find_attribute(params, id_p), *aq = find_attribute(params, id_q),
                  *ag = find_attribute(params, id_g);
  // DSA cannot do without the subprime, whereas for DH it is optional and only narrows the range
  // of x.
  if (!ap || !ag || (dsa && !aq)) return UTEE_ERROR_BAD_PARAMETERS;
  // The prime must have exactly the requested length, not just fit it, as the key size and the
  // length of y are taken from `bits`.
  if (bit_length(ap->bytes) != bits) return UTEE_ERROR_BAD_PARAMETERS;
  Mpi p, q, g, x, y, limit;
  int r = mbedtls_mpi_read_binary(p.get(), ap->bytes.data(), ap->bytes.size());
  if (r == 0) r = mbedtls_mpi_read_binary(g.get(), ag->bytes.data(), ag->bytes.size());
  if (r == 0 && aq) r = mbedtls_mpi_read_binary(q.get(), aq->bytes.data(), aq->bytes.size());
  if (r != 0) return from_mbedtls(r);
  // Requires 1 < g < p. With g = 0 or 1 the public value would not depend on x in any useful way.
  if (mbedtls_mpi_cmp_int(g.get(), 1) <= 0 || mbedtls_mpi_cmp_mpi(g.get(), p.get()) >= 0)
    return UTEE_ERROR_BAD_PARAMETERS;
  // mbedtls_mpi_exp_mod works only with an odd modulus. Testing here reports an even p as a bad
  // parameter instead of a generic failure.
  if (mbedtls_mpi_get_bit(p.get(), 0) == 0) return UTEE_ERROR_BAD_PARAMETERS;
  const Attribute *xbits = dsa ? nullptr : find_attribute(params, UTEE_ATTR_DH_X_BITS);
  if (xbits) {
    // Being shorter than p keeps x below p. When both x_bits and a subprime are given, x_bits
    // decides the range.
    if (xbits->a < 2 || xbits->a >= bits) return UTEE_ERROR_BAD_PARAMETERS;
    // Random data comes in whole bytes. For x_bits 161, 21 bytes give 168 bits; the loop clears
    // bits 161 to 167, then bit 160 is set. A multiple of 8 leaves the loop nothing to do.
    r = mbedtls_mpi_fill_random(x.get(), (xbits->a + 7) / 8, rng, nullptr);
    // Exactly x_bits bits: drop the extra top bits and set the highest.
    for (std::size_t b = xbits->a; r == 0 && b < ((xbits->a + 7) / 8) * 8; ++b)
      r = mbedtls_mpi_set_bit(x.get(), b, 0);
    if (r == 0) r = mbedtls_mpi_set_bit(x.get(), xbits->a - 1, 1);
  } else if (aq) {
    // Requires 2 < q < p, which also gives random_below a range that is not empty.
    if (mbedtls_mpi_cmp_int(q.get(), 2) <= 0 || mbedtls_mpi_cmp_mpi(q.get(), p.get()) >= 0)
      return UTEE_ERROR_BAD_PARAMETERS;
    r = random_below(x, q);
  } else {
    // p is odd and greater than g, which is at least 2, so p is at least 3 and the limit at least
    // 2. That leaves at least one possible x.
    r = mbedtls_mpi_sub_int(limit.get(), p.get(), 1);
    if (r == 0) r = random_below(x, limit);
  }
  if (r == 0) r = mbedtls_mpi_exp_mod(y.get(), g.get(), x.get(), p.get(), nullptr);
  if (r != 0) return from_mbedtls(r);
  // y is below p, so this length always holds it. Padding keeps the public value as long as the
  // prime, while x is written in its shortest form.
  const std::size_t plen = (bits + 7) / 8;
  if (dsa) {
    // The domain parameters go back byte for byte as the caller gave them, leading zeros included.
    out.push_back(copy_of(*ap));
    out.push_back(copy_of(*aq));
    out.push_back(copy_of(*ag));
    out.push_back(ref(UTEE_ATTR_DSA_PUBLIC_VALUE, y, plen));
    out.push_back(ref(UTEE_ATTR_DSA_PRIVATE_VALUE, x));
  } else {
    out.push_back(copy_of(*ap));
    out.push_back(copy_of(*ag));
    out.push_back(ref(UTEE_ATTR_DH_PUBLIC_VALUE, y, plen));
    out.push_back(ref(UTEE_ATTR_DH_PRIVATE_VALUE, x));
    if (aq) out.push_back(copy_of(*aq));
    if (xbits) out.push_back(copy_of(*xbits));
  }
  return UTEE_SUCCESS;
}

// The crypto library's curve of a curve identifier (checked by the caller).
optee_crypto::Ec_curve ec_curve_of(std::uint32_t curve) {
  switch (curve) {
    case UTEE_ECC_CURVE_NIST_P192:
      return optee_crypto::Ec_curve::p192;
    case UTEE_ECC_CURVE_NIST_P224:
      return optee_crypto::Ec_curve::p224;
    case UTEE_ECC_CURVE_NIST_P256:
      return optee_crypto::Ec_curve::p256;
    case UTEE_ECC_CURVE_NIST_P384:
      return optee_crypto::Ec_curve::p384;
    case UTEE_ECC_CURVE_NIST_P521:
      return optee_crypto::Ec_curve::p521;
    // Also catches unknown identifiers, which would then silently generate an SM2 key. gen_ecc
    // must therefore compare the curve with the requested size before it calls this.
    default:
      return optee_crypto::Ec_curve::sm2;
  }
}

std::uint32_t gen_ecc(const Type_info &t, std::uint32_t bits, const std::vector<Attribute> &params,
                      std::vector<Attribute> &out) {
  const Attribute *c = find_attribute(params, UTEE_ATTR_ECC_CURVE);
  // An SM2 type implies its curve, so the attribute may be left out, but one that is given must
  // agree. Other types have to name a curve.
  std::uint32_t curve = UTEE_ECC_CURVE_SM2;
  if (!t.sm2) {
    if (!c) return UTEE_ERROR_BAD_PARAMETERS;
    curve = c->a;
  } else if (c && c->a != UTEE_ECC_CURVE_SM2) {
    return UTEE_ERROR_BAD_PARAMETERS;
  }
  // Size alone is not enough: P-256 and SM2 are both 256-bit curves, so the second test keeps each
  // with its own types.
  if (curve_bits(curve) != bits || (curve == UTEE_ECC_CURVE_SM2) != t.sm2) return UTEE_ERROR_BAD_PARAMETERS;
  optee_crypto::Ec_group grp;
  const optee_crypto::Status st = grp.load(ec_curve_of(curve));
  if (st != optee_crypto::Status::ok)
    return st == optee_crypto::Status::out_of_memory ? UTEE_ERROR_OUT_OF_MEMORY : UTEE_ERROR_GENERIC;
  Mpi d;
  optee_crypto::Ec_point q;
  const int r = mbedtls_ecp_gen_keypair(grp.get(), d.get(), q.get(), rng, nullptr);
  if (r != 0) return from_mbedtls(r);
  // Both coordinates and the private value are padded to the field length, for example 66 bytes
  // for 521 bits, so leading zeros do not shorten them.
  const std::size_t len = (bits + 7) / 8;
  out.push_back(ref(UTEE_ATTR_ECC_PUBLIC_VALUE_X, q.get()->X, len));
  out.push_back(ref(UTEE_ATTR_ECC_PUBLIC_VALUE_Y, q.get()->Y, len));
  out.push_back(ref(UTEE_ATTR_ECC_PRIVATE_VALUE, d, len));
  // Stored for SM2 too, even when the caller left the curve out.
  out.push_back(value(UTEE_ATTR_ECC_CURVE, curve));
  return UTEE_SUCCESS;
}

}  // namespace

std::uint32_t generate_key(const Type_info &t, std::uint32_t bits, const std::vector<Attribute> &params,
                           std::vector<Attribute> &out) {
  out.clear();
  switch (t.kind) {
    case Key_kind::Secret:
      return gen_secret(t, bits, out);
    case Key_kind::Rsa:
      if (t.public_type == 0) return UTEE_ERROR_BAD_PARAMETERS;  // only pairs are generated
      return gen_rsa(bits, params, out);
    case Key_kind::Dsa:
      // As for RSA, a type without a public counterpart is not a key pair, so there is nothing to
      // generate.
      if (t.public_type == 0) return UTEE_ERROR_BAD_PARAMETERS;
      return gen_dlog(true, bits, params, out);
    case Key_kind::Dh:
      return gen_dlog(false, bits, params, out);
    case Key_kind::Ecc:
      if (t.public_type == 0) return UTEE_ERROR_BAD_PARAMETERS;
      return gen_ecc(t, bits, params, out);
  }
  // Reached only if `kind` holds none of the values handled above.
  return UTEE_ERROR_BAD_PARAMETERS;
}

}  // namespace optee
