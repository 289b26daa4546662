// liboptee's transient objects: the key-size rules of each type, population,
// attributes and their extraction, copies, usage, reset and key generation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/random.h>

#include <mbedtls/bignum.h>
#include <optee_crypto/ecc.h>
#include <utee_syscalls.h>

#include "memory_backend.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Carries the address and length of `b`, not a copy, so the vector must outlive each call that
// uses the attribute and must not be resized in between.
utee_attribute ref(uint32_t id, const Bytes &b) {
  return utee_attribute{uintptr_t(b.data()), b.size(), id, 0};
}
// A value attribute holds its two numbers in the same fields where ref() puts the address and the
// length.
utee_attribute val(uint32_t id, uint32_t a, uint32_t b = 0) {
  return utee_attribute{a, b, id, 0};
}

// An allocated object that closes itself.
struct Obj {
  // Does not check the result itself, so tests can allocate with sizes that must be refused and
  // look at `r`.
  Obj(uint32_t type, uint32_t max) { r = utee_cryp_obj_alloc(type, max, &h); }
  // Closes only what was allocated, since closing a handle that names no object ends the process.
  // For the same reason a test must not close `h` itself or copy an Obj.
  ~Obj() {
    if (r == UTEE_SUCCESS) (void)utee_cryp_obj_close(h);
  }
  utee_object_info info() const {
    utee_object_info i{};
    EXPECT_EQ(utee_cryp_obj_get_info(h, &i), UTEE_SUCCESS);
    return i;
  }
  // `size` goes in as the buffer's capacity and comes back as the attribute's length. A failure
  // gives an empty vector, so a caller that needs to tell why passes `result`.
  Bytes attr(uint32_t id, uint32_t *result = nullptr) const {
    Bytes b(1024);
    uint64_t size = b.size();
    const uint32_t r2 = utee_cryp_obj_get_attr(h, id, b.data(), &size);
    if (result) *result = r2;
    b.resize(r2 == UTEE_SUCCESS ? size : 0);
    return b;
  }
  utee_handle h = 0;
  uint32_t r;
};

// Sizes are in bits. `good` must be in ascending order: the generation test takes its last entry
// as the maximum and its first two as a small object and a size too big for it.
struct Size_case {
  uint32_t type;
  std::vector<uint32_t> good;
  std::vector<uint32_t> bad;
};

const std::vector<Size_case> &size_cases() {
  // The bad sizes sit near the limits and steps of each type. For DSA, 544 misses the step of 64
  // that admits 576, and 1088 shows that this step no longer holds above 1024.
  static const std::vector<Size_case> c = {
      {UTEE_TYPE_AES, {128, 192, 256}, {0, 64, 127, 129, 512}},
      {UTEE_TYPE_DES, {64}, {56, 128}},
      {UTEE_TYPE_DES3, {128, 192}, {64, 256}},
      {UTEE_TYPE_SM4, {128}, {256}},
      {UTEE_TYPE_HMAC_MD5, {64, 128, 512}, {56, 65, 520}},
      {UTEE_TYPE_HMAC_SHA1, {80, 160, 512}, {72, 513}},
      {UTEE_TYPE_HMAC_SHA224, {112, 224, 512}, {104}},
      {UTEE_TYPE_HMAC_SHA256, {192, 256, 1024}, {184, 1032}},
      {UTEE_TYPE_HMAC_SHA384, {256, 384, 1024}, {248}},
      {UTEE_TYPE_HMAC_SHA512, {256, 512, 1024}, {1025}},
      {UTEE_TYPE_HMAC_SM3, {80, 256, 1024}, {72}},
      {UTEE_TYPE_GENERIC_SECRET, {8, 256, 4096}, {0, 7, 4104}},
      {UTEE_TYPE_RSA_KEYPAIR, {256, 512, 1024, 2048, 4096}, {255, 500, 4160}},
      {UTEE_TYPE_RSA_PUBLIC_KEY, {256, 2048}, {128}},
      {UTEE_TYPE_DSA_KEYPAIR, {512, 576, 1024, 2048, 3072}, {544, 1088, 4096}},
      {UTEE_TYPE_DH_KEYPAIR, {256, 1024, 2048}, {255, 4096}},
      {UTEE_TYPE_ECDSA_KEYPAIR, {192, 224, 256, 384, 521}, {512, 128}},
      {UTEE_TYPE_ECDH_PUBLIC_KEY, {192, 521}, {520}},
      {UTEE_TYPE_SM2_DSA_KEYPAIR, {256}, {192}},
      {UTEE_TYPE_SM2_PKE_PUBLIC_KEY, {256}, {384}},
  };
  return c;
}

// Holds no state; each test makes its own objects.
class Object_test : public ::testing::Test {};

TEST_F(Object_test, allocation_takes_the_maximum_sizes_each_type_allows) {
  for (const Size_case &c : size_cases()) {
    for (uint32_t s : c.good) {
      Obj o(c.type, s);
      EXPECT_EQ(o.r, UTEE_SUCCESS) << std::hex << c.type << std::dec << " " << s;
      EXPECT_NE(o.h, 0u);
      // Before a key is set the object reports its maximum but a size of 0, full usage and no
      // initialized flag.
      const utee_object_info i = o.info();
      EXPECT_EQ(i.object_type, c.type);
      EXPECT_EQ(i.max_object_size, s);
      EXPECT_EQ(i.object_size, 0u);
      EXPECT_EQ(i.object_usage, UTEE_USAGE_DEFAULT);
      EXPECT_EQ(i.handle_flags, 0u);
    }
    for (uint32_t s : c.bad) {
      // A refused size gives NOT_SUPPORTED at allocation; generation answers BAD_PARAMETERS for
      // the same sizes.
      Obj o(c.type, s);
      EXPECT_EQ(o.r, UTEE_ERROR_NOT_SUPPORTED) << std::hex << c.type << std::dec << " " << s;
    }
  }
  // Types that cannot be allocated as transient objects at all, tried with one ordinary size so
  // that the type is the reason for the refusal.
  for (uint32_t t : {UTEE_TYPE_DATA, UTEE_TYPE_CORRUPTED_OBJECT, 0xA0000099u, 0u}) {
    Obj o(t, 256);
    EXPECT_EQ(o.r, UTEE_ERROR_NOT_SUPPORTED) << std::hex << t;
  }
}

TEST_F(Object_test, generation_makes_keys_of_allowed_sizes_and_refuses_others) {
  for (const Size_case &c : size_cases()) {
    if (c.type == UTEE_TYPE_RSA_PUBLIC_KEY || c.type == UTEE_TYPE_ECDH_PUBLIC_KEY ||
        c.type == UTEE_TYPE_SM2_PKE_PUBLIC_KEY || c.type == UTEE_TYPE_DSA_KEYPAIR ||
        c.type == UTEE_TYPE_DH_KEYPAIR)
      continue;  // public types are not generated; DSA and DH need domain parameters (below)
    for (uint32_t s : c.good) {
      if (c.type == UTEE_TYPE_RSA_KEYPAIR && s > 1024) continue;  // slow; 2048 runs in the system test
      Obj o(c.type, s);
      ASSERT_EQ(o.r, UTEE_SUCCESS);
      std::vector<utee_attribute> params;
      const uint32_t curves[] = {UTEE_ECC_CURVE_NIST_P192, UTEE_ECC_CURVE_NIST_P224, UTEE_ECC_CURVE_NIST_P256,
                                 UTEE_ECC_CURVE_NIST_P384, UTEE_ECC_CURVE_NIST_P521};
      // Only ECDSA gets a curve here, the one whose bit size equals `s`: 521 adds P-521 alone. The
      // other types generate with an empty parameter list.
      if (c.type == UTEE_TYPE_ECDSA_KEYPAIR)
        for (uint32_t cv : curves)
          if ((cv == 1 && s == 192) || (cv == 2 && s == 224) || (cv == 3 && s == 256) ||
              (cv == 4 && s == 384) || (cv == 5 && s == 521))
            params.push_back(val(UTEE_ATTR_ECC_CURVE, cv));
      EXPECT_EQ(utee_cryp_obj_generate_key(o.h, s, params.data(), uint32_t(params.size())), UTEE_SUCCESS)
          << std::hex << c.type << std::dec << " " << s;
      const utee_object_info i = o.info();
      EXPECT_EQ(i.object_size, s);
      EXPECT_EQ(i.handle_flags, UTEE_HANDLE_FLAG_INITIALIZED);
    }
    // A size the type does not allow, or one above the object's maximum.
    const uint32_t max = c.good.back();
    // All the bad sizes go to one object, so a refused generation must leave it without a key; a
    // second generation on a keyed object answers BAD_STATE instead.
    Obj o(c.type, max);
    for (uint32_t s : c.bad)
      EXPECT_EQ(utee_cryp_obj_generate_key(o.h, s, nullptr, 0), UTEE_ERROR_BAD_PARAMETERS)
          << std::hex << c.type << std::dec << " " << s;
    // Types with a single size have no good[1] to ask for. For AES this asks a 128-bit object for
    // a 192-bit key.
    if (c.good.size() > 1) {
      Obj small(c.type, c.good.front());
      EXPECT_EQ(utee_cryp_obj_generate_key(small.h, c.good[1], nullptr, 0), UTEE_ERROR_BAD_PARAMETERS)
          << "above the maximum, " << std::hex << c.type;
    }
  }
}

TEST_F(Object_test, secret_keys_are_random_and_of_the_asked_length) {
  Obj a(UTEE_TYPE_AES, 256), b(UTEE_TYPE_AES, 256);
  ASSERT_EQ(utee_cryp_obj_generate_key(a.h, 256, nullptr, 0), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_generate_key(b.h, 256, nullptr, 0), UTEE_SUCCESS);
  const Bytes ka = a.attr(UTEE_ATTR_SECRET_VALUE), kb = b.attr(UTEE_ATTR_SECRET_VALUE);
  // 256 bits come back as 32 bytes.
  EXPECT_EQ(ka.size(), 32u);
  EXPECT_NE(ka, kb);
  EXPECT_EQ(utee_cryp_obj_generate_key(a.h, 256, nullptr, 0), UTEE_ERROR_BAD_STATE) << "already has a key";
}

TEST_F(Object_test, ecc_keys_of_every_curve_and_the_sm2_curve) {
  struct C {
    uint32_t type, curve, bits;
    optee_crypto::Ec_curve ec;
  };
  // The key size and the curve are given separately and must agree, so each row names both, along
  // with the curve that checks the result.
  for (const C &c : {C{UTEE_TYPE_ECDH_KEYPAIR, UTEE_ECC_CURVE_NIST_P224, 224, optee_crypto::Ec_curve::p224},
                     C{UTEE_TYPE_ECDSA_KEYPAIR, UTEE_ECC_CURVE_NIST_P521, 521, optee_crypto::Ec_curve::p521},
                     C{UTEE_TYPE_SM2_KEP_KEYPAIR, UTEE_ECC_CURVE_SM2, 256, optee_crypto::Ec_curve::sm2}}) {
    Obj o(c.type, c.bits);
    const utee_attribute p = val(UTEE_ATTR_ECC_CURVE, c.curve);
    ASSERT_EQ(utee_cryp_obj_generate_key(o.h, c.bits, &p, 1), UTEE_SUCCESS) << std::hex << c.type;
    // Rounds up to whole bytes: 521 bits need 66, 224 need 28.
    EXPECT_EQ(o.attr(UTEE_ATTR_ECC_PUBLIC_VALUE_X).size(), (c.bits + 7) / 8);
    EXPECT_EQ(o.attr(UTEE_ATTR_ECC_PRIVATE_VALUE).size(), (c.bits + 7) / 8);
    // A point of its curve, and the private value's.
    optee_crypto::Ec_key k;
    k.curve = c.ec;
    k.x = o.attr(UTEE_ATTR_ECC_PUBLIC_VALUE_X);
    k.y = o.attr(UTEE_ATTR_ECC_PUBLIC_VALUE_Y);
    k.d = optee_crypto::to_secret(o.attr(UTEE_ATTR_ECC_PRIVATE_VALUE));
    // Checks the generated key with the crypto library directly, so a public point that does not
    // belong to the private value is caught even when its lengths are right.
    EXPECT_EQ(optee_crypto::ec_check_key(k), optee_crypto::Status::ok) << std::hex << c.type;
    const Bytes curve = o.attr(UTEE_ATTR_ECC_CURVE);
    // A value attribute is read back as its two 32-bit numbers, a then b; the curve is in a, the
    // first four bytes.
    ASSERT_EQ(curve.size(), 8u);
    uint32_t a = 0;
    std::memcpy(&a, curve.data(), 4);
    EXPECT_EQ(a, c.curve);
  }
  // ECDSA needs its curve, and the curve must match the size.
  Obj o(UTEE_TYPE_ECDSA_KEYPAIR, 256);
  // The three refusals share one object: no curve, a curve of another size, and SM2, which has the
  // right 256 bits but is not an ECDSA curve.
  EXPECT_EQ(utee_cryp_obj_generate_key(o.h, 256, nullptr, 0), UTEE_ERROR_BAD_PARAMETERS);
  const utee_attribute wrong = val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_NIST_P384);
  EXPECT_EQ(utee_cryp_obj_generate_key(o.h, 256, &wrong, 1), UTEE_ERROR_BAD_PARAMETERS);
  const utee_attribute sm2 = val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_SM2);
  EXPECT_EQ(utee_cryp_obj_generate_key(o.h, 256, &sm2, 1), UTEE_ERROR_BAD_PARAMETERS);
}

// Domain parameters made here: a safe prime p = 2q + 1 of `bits` and the
// generator g = 4 of the subgroup of order q.
struct Domain {
  Bytes p, q, g;
};
Domain make_domain(uint32_t bits) {
  // getrandom may return fewer bytes than asked, so anything but the full count is reported to
  // mbedtls as a failure.
  auto rng = [](void *, unsigned char *o, size_t n) { return getrandom(o, n, 0) == ssize_t(n) ? 0 : -1; };
  mbedtls_mpi p, q;
  mbedtls_mpi_init(&p);
  mbedtls_mpi_init(&q);
  // The DH flag asks for a prime whose (p - 1) / 2 is prime too. That half is the q computed next;
  // p - 1 is even, so the shift loses nothing.
  EXPECT_EQ(mbedtls_mpi_gen_prime(&p, bits, MBEDTLS_MPI_GEN_PRIME_FLAG_DH, rng, nullptr), 0);
  EXPECT_EQ(mbedtls_mpi_sub_int(&q, &p, 1), 0);
  EXPECT_EQ(mbedtls_mpi_shift_r(&q, 1), 0);
  // Writes big-endian bytes without leading zeros, as mbedtls_mpi_size gives the shortest length.
  auto out = [](const mbedtls_mpi &m) {
    Bytes b(mbedtls_mpi_size(&m));
    EXPECT_EQ(mbedtls_mpi_write_binary(&m, b.data(), b.size()), 0);
    return b;
  };
  // 4 is the square of 2, so it lies in the subgroup of order q. With p = 23 and q = 11, 4 to the
  // 11th is 1 modulo 23. The bytes are copied out before the numbers are freed.
  Domain d{out(p), out(q), Bytes{4}};
  mbedtls_mpi_free(&p);
  mbedtls_mpi_free(&q);
  return d;
}

TEST_F(Object_test, dsa_and_dh_keys_over_given_domain_parameters) {
  const Domain d = make_domain(512);
  {
    Obj o(UTEE_TYPE_DSA_KEYPAIR, 512);
    const utee_attribute params[] = {ref(UTEE_ATTR_DSA_PRIME, d.p), ref(UTEE_ATTR_DSA_SUBPRIME, d.q),
                                     ref(UTEE_ATTR_DSA_BASE, d.g)};
    // The count of 2 hides the third entry, the base. The same object then succeeds with all
    // three, so the refusal must not change it.
    EXPECT_EQ(utee_cryp_obj_generate_key(o.h, 512, params, 2), UTEE_ERROR_BAD_PARAMETERS) << "no base";
    ASSERT_EQ(utee_cryp_obj_generate_key(o.h, 512, params, 3), UTEE_SUCCESS);
    EXPECT_EQ(o.attr(UTEE_ATTR_DSA_PRIME), d.p);
    EXPECT_EQ(o.attr(UTEE_ATTR_DSA_PUBLIC_VALUE).size(), 64u);
    // Compares lengths only: a private value may be shorter than q, but never longer.
    EXPECT_LE(o.attr(UTEE_ATTR_DSA_PRIVATE_VALUE).size(), d.q.size()) << "x below q";
    Obj big(UTEE_TYPE_DSA_KEYPAIR, 1024);
    // The parameters are consistent in themselves but hold a 512-bit prime, while the key asked
    // for has 1024 bits.
    EXPECT_EQ(utee_cryp_obj_generate_key(big.h, 1024, params, 3), UTEE_ERROR_BAD_PARAMETERS)
        << "the prime is not of the key's size";
  }
  {
    Obj o(UTEE_TYPE_DH_KEYPAIR, 512);
    const utee_attribute params[] = {ref(UTEE_ATTR_DH_PRIME, d.p), ref(UTEE_ATTR_DH_BASE, d.g),
                                     val(UTEE_ATTR_DH_X_BITS, 100)};
    ASSERT_EQ(utee_cryp_obj_generate_key(o.h, 512, params, 3), UTEE_SUCCESS);
    const Bytes x = o.attr(UTEE_ATTR_DH_PRIVATE_VALUE);
    // 100 bits fill 12 bytes and half of a 13th, so the top byte must have its upper four bits
    // clear and bit 0x08, the hundredth bit, set.
    ASSERT_EQ(x.size(), 13u);
    EXPECT_EQ(x[0] >> 4, 0) << "exactly 100 bits";
    EXPECT_NE(x[0] & 0x08, 0) << "exactly 100 bits";
    EXPECT_EQ(o.attr(UTEE_ATTR_DH_PUBLIC_VALUE).size(), 64u);
  }
}

TEST_F(Object_test, populate_checks_attributes_and_sets_the_key_size) {
  // Key lengths of 128, 160 and 320 bits.
  const Bytes k16(16, 0x11), k20(20, 0x22), k40(40, 0x33);
  {
    Obj o(UTEE_TYPE_AES, 256);
    const utee_attribute bad = ref(UTEE_ATTR_SECRET_VALUE, k20);
    EXPECT_EQ(utee_cryp_obj_populate(o.h, &bad, 1), UTEE_ERROR_BAD_PARAMETERS) << "160 bits is no AES size";
    // The two errors differ in kind: an attribute with an unfit value gives BAD_PARAMETERS, while
    // a set with a missing, repeated or foreign attribute gives BAD_STATE.
    EXPECT_EQ(utee_cryp_obj_populate(o.h, nullptr, 0), UTEE_ERROR_BAD_STATE) << "missing secret";
    const utee_attribute two[] = {ref(UTEE_ATTR_SECRET_VALUE, k16), ref(UTEE_ATTR_SECRET_VALUE, k16)};
    EXPECT_EQ(utee_cryp_obj_populate(o.h, two, 2), UTEE_ERROR_BAD_STATE) << "repeated";
    const utee_attribute other[] = {ref(UTEE_ATTR_SECRET_VALUE, k16), ref(UTEE_ATTR_RSA_MODULUS, k16)};
    EXPECT_EQ(utee_cryp_obj_populate(o.h, other, 2), UTEE_ERROR_BAD_STATE) << "not an AES attribute";
    const utee_attribute good = ref(UTEE_ATTR_SECRET_VALUE, k16);
    // Succeeds on the object that refused four attempts, so a failed populate must leave nothing
    // behind.
    ASSERT_EQ(utee_cryp_obj_populate(o.h, &good, 1), UTEE_SUCCESS);
    EXPECT_EQ(o.info().object_size, 128u);
    EXPECT_EQ(utee_cryp_obj_populate(o.h, &good, 1), UTEE_ERROR_BAD_STATE) << "already initialized";
  }
  {
    Obj o(UTEE_TYPE_HMAC_SHA256, 256);
    const utee_attribute longer = ref(UTEE_ATTR_SECRET_VALUE, k40);
    // 40 bytes are 320 bits, more than the 256 the object was allocated for.
    EXPECT_EQ(utee_cryp_obj_populate(o.h, &longer, 1), UTEE_ERROR_BAD_PARAMETERS) << "above the maximum";
    const utee_attribute shorter = ref(UTEE_ATTR_SECRET_VALUE, k20);
    // 160 bits are fewer than the 184 that allocation refuses for this type. Populate holds an
    // HMAC key to the object's maximum, not to the smallest size that can be allocated.
    ASSERT_EQ(utee_cryp_obj_populate(o.h, &shorter, 1), UTEE_SUCCESS);
    EXPECT_EQ(o.info().object_size, 160u);
  }
  {
    Obj o(UTEE_TYPE_ECDSA_PUBLIC_KEY, 256);
    // The coordinates are plain filler, not a generated point; the cases here are about length,
    // curve and order. 33 bytes are one too many for a 256-bit curve.
    const Bytes x(32, 1), y(32, 2), too_long(33, 3);
    const utee_attribute wrong_len[] = {ref(UTEE_ATTR_ECC_PUBLIC_VALUE_X, too_long),
                                        ref(UTEE_ATTR_ECC_PUBLIC_VALUE_Y, y),
                                        val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_NIST_P256)};
    EXPECT_EQ(utee_cryp_obj_populate(o.h, wrong_len, 3), UTEE_ERROR_BAD_PARAMETERS);
    const utee_attribute sm2[] = {ref(UTEE_ATTR_ECC_PUBLIC_VALUE_X, x), ref(UTEE_ATTR_ECC_PUBLIC_VALUE_Y, y),
                                  val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_SM2)};
    EXPECT_EQ(utee_cryp_obj_populate(o.h, sm2, 3), UTEE_ERROR_BAD_PARAMETERS) << "no NIST curve";
    const utee_attribute ok[] = {val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_NIST_P256),
                                 ref(UTEE_ATTR_ECC_PUBLIC_VALUE_Y, y), ref(UTEE_ATTR_ECC_PUBLIC_VALUE_X, x)};
    ASSERT_EQ(utee_cryp_obj_populate(o.h, ok, 3), UTEE_SUCCESS) << "in any order";
    EXPECT_EQ(o.info().object_size, 256u);
  }
  {
    Obj o(UTEE_TYPE_RSA_KEYPAIR, 512);
    Bytes n(64, 0xC5), e{1, 0, 1}, d(64, 0x17), p(32, 5);
    const utee_attribute partial_crt[] = {
        ref(UTEE_ATTR_RSA_MODULUS, n), ref(UTEE_ATTR_RSA_PUBLIC_EXPONENT, e),
        ref(UTEE_ATTR_RSA_PRIVATE_EXPONENT, d), ref(UTEE_ATTR_RSA_PRIME1, p)};
    // One prime without the other CRT values is refused. The later call passes a count of 3, which
    // leaves the prime out and gives a key without CRT values.
    EXPECT_EQ(utee_cryp_obj_populate(o.h, partial_crt, 4), UTEE_ERROR_BAD_PARAMETERS);
    // The attributes point at `n`, so this changes what the next call reads. The first remaining
    // byte, 0xC5, has its top bit set, which leaves 63 full bytes, or 504 bits.
    n[0] = 0;  // 504-bit modulus: the key size is its bit length
    ASSERT_EQ(utee_cryp_obj_populate(o.h, partial_crt, 3), UTEE_SUCCESS);
    EXPECT_EQ(o.info().object_size, 504u);
  }
}

TEST_F(Object_test, attributes_come_back_with_the_size_needed_and_only_when_extractable) {
  Obj o(UTEE_TYPE_GENERIC_SECRET, 256);
  const Bytes k(24, 0x5A);
  const utee_attribute a = ref(UTEE_ATTR_SECRET_VALUE, k);
  ASSERT_EQ(utee_cryp_obj_populate(o.h, &a, 1), UTEE_SUCCESS);
  uint8_t buf[32];
  uint64_t size = 10;
  // The short call must still write the needed length to `size`; a null buffer of size 0 gets the
  // same answer, which lets a caller ask for the length first.
  EXPECT_EQ(utee_cryp_obj_get_attr(o.h, UTEE_ATTR_SECRET_VALUE, buf, &size), UTEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(size, 24u);
  size = 0;
  EXPECT_EQ(utee_cryp_obj_get_attr(o.h, UTEE_ATTR_SECRET_VALUE, nullptr, &size), UTEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(size, 24u);
  // Each call overwrites `size`, so it is set back to the capacity before the next one.
  size = sizeof buf;
  ASSERT_EQ(utee_cryp_obj_get_attr(o.h, UTEE_ATTR_SECRET_VALUE, buf, &size), UTEE_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + size), k);
  EXPECT_EQ(utee_cryp_obj_get_attr(o.h, UTEE_ATTR_RSA_MODULUS, buf, &size), UTEE_ERROR_ITEM_NOT_FOUND);
  // Without the extractable usage the secret stays inside.
  ASSERT_EQ(utee_cryp_obj_restrict_usage(o.h, ~UTEE_USAGE_EXTRACTABLE), UTEE_SUCCESS);
  size = sizeof buf;
  EXPECT_EQ(utee_cryp_obj_get_attr(o.h, UTEE_ATTR_SECRET_VALUE, buf, &size), UTEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(o.info().object_usage, ~UTEE_USAGE_EXTRACTABLE);
  // Restricting never widens.
  ASSERT_EQ(utee_cryp_obj_restrict_usage(o.h, UTEE_USAGE_DEFAULT), UTEE_SUCCESS);
  // The new usage is ANDed with the old, so asking for the default again does not bring the
  // extractable bit back.
  EXPECT_EQ(o.info().object_usage, ~UTEE_USAGE_EXTRACTABLE);
}

TEST_F(Object_test, public_attributes_stay_readable_without_the_extractable_usage) {
  Obj o(UTEE_TYPE_ECDH_KEYPAIR, 256);
  const utee_attribute c = val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_NIST_P256);
  ASSERT_EQ(utee_cryp_obj_generate_key(o.h, 256, &c, 1), UTEE_SUCCESS);
  // Keeps the derive bit alone, which drops extractable: the public value must still be readable
  // and the private one refused.
  ASSERT_EQ(utee_cryp_obj_restrict_usage(o.h, UTEE_USAGE_DERIVE), UTEE_SUCCESS);
  uint32_t r = 0;
  EXPECT_EQ(o.attr(UTEE_ATTR_ECC_PUBLIC_VALUE_X, &r).size(), 32u);
  EXPECT_EQ(r, UTEE_SUCCESS);
  (void)o.attr(UTEE_ATTR_ECC_PRIVATE_VALUE, &r);
  EXPECT_EQ(r, UTEE_ERROR_ACCESS_DENIED);
}

TEST_F(Object_test, copy_takes_the_same_type_or_a_pairs_public_part_and_ands_the_usage) {
  Obj pair(UTEE_TYPE_ECDSA_KEYPAIR, 384);
  const utee_attribute c = val(UTEE_ATTR_ECC_CURVE, UTEE_ECC_CURVE_NIST_P384);
  ASSERT_EQ(utee_cryp_obj_generate_key(pair.h, 384, &c, 1), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_restrict_usage(pair.h, UTEE_USAGE_SIGN | UTEE_USAGE_VERIFY), UTEE_SUCCESS);

  Obj pub(UTEE_TYPE_ECDSA_PUBLIC_KEY, 384);
  // Usage can be restricted before the object has a key, and the copy below must respect it.
  ASSERT_EQ(utee_cryp_obj_restrict_usage(pub.h, UTEE_USAGE_VERIFY | UTEE_USAGE_EXTRACTABLE), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_copy(pub.h, pair.h), UTEE_SUCCESS);
  const utee_object_info i = pub.info();
  EXPECT_EQ(i.object_size, 384u);
  // The pair allows sign and verify, the destination verify and extractable; only verify is in
  // both.
  EXPECT_EQ(i.object_usage, UTEE_USAGE_VERIFY);
  EXPECT_EQ(i.handle_flags, UTEE_HANDLE_FLAG_INITIALIZED);
  uint32_t r = 0;
  (void)pub.attr(UTEE_ATTR_ECC_PRIVATE_VALUE, &r);
  // The copy is not extractable either, so this answer also expects an absent attribute to be
  // reported as such rather than as denied.
  EXPECT_EQ(r, UTEE_ERROR_ITEM_NOT_FOUND) << "the private value stays behind";
  EXPECT_EQ(utee_cryp_obj_copy(pub.h, pair.h), UTEE_ERROR_BAD_STATE) << "the destination is initialized";

  Obj small(UTEE_TYPE_ECDSA_KEYPAIR, 256);
  EXPECT_EQ(utee_cryp_obj_copy(small.h, pair.h), UTEE_ERROR_BAD_PARAMETERS) << "too small";
  Obj other(UTEE_TYPE_ECDH_PUBLIC_KEY, 384);
  EXPECT_EQ(utee_cryp_obj_copy(other.h, pair.h), UTEE_ERROR_BAD_PARAMETERS) << "another type";
  Obj empty(UTEE_TYPE_ECDSA_KEYPAIR, 384);
  Obj dst(UTEE_TYPE_ECDSA_KEYPAIR, 384);
  // The failed copy must leave `dst` empty, since the next line copies into it.
  EXPECT_EQ(utee_cryp_obj_copy(dst.h, empty.h), UTEE_ERROR_BAD_STATE) << "the source has no key";
  ASSERT_EQ(utee_cryp_obj_copy(dst.h, pair.h), UTEE_SUCCESS);
  // `dst` still had the default usage, so the AND leaves exactly what the pair allowed.
  EXPECT_EQ(dst.info().object_usage, UTEE_USAGE_SIGN | UTEE_USAGE_VERIFY);
}

TEST_F(Object_test, reset_returns_the_object_to_its_allocated_state) {
  Obj o(UTEE_TYPE_AES, 256);
  // A 192-bit key in a 256-bit object keeps the key size and the maximum apart, so the checks
  // below show that reset clears one and keeps the other.
  ASSERT_EQ(utee_cryp_obj_generate_key(o.h, 192, nullptr, 0), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_restrict_usage(o.h, UTEE_USAGE_ENCRYPT), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_reset(o.h), UTEE_SUCCESS);
  const utee_object_info i = o.info();
  EXPECT_EQ(i.object_size, 0u);
  EXPECT_EQ(i.max_object_size, 256u);
  EXPECT_EQ(i.object_usage, UTEE_USAGE_DEFAULT);
  EXPECT_EQ(i.handle_flags, 0u);
  uint32_t r = 0;
  (void)o.attr(UTEE_ATTR_SECRET_VALUE, &r);
  // With no key at all the answer is BAD_STATE, not the ITEM_NOT_FOUND that a keyed object gives
  // for an attribute it lacks.
  EXPECT_EQ(r, UTEE_ERROR_BAD_STATE);
  EXPECT_EQ(utee_cryp_obj_generate_key(o.h, 256, nullptr, 0), UTEE_SUCCESS);
}

TEST_F(Object_test, handles_are_distinct_and_never_zero) {
  std::vector<utee_handle> hs;
  // All 50 objects stay open until the end, so each new handle is compared with those still in
  // use; a number used again after a close is not tested.
  for (int i = 0; i < 50; ++i) {
    utee_handle h = 0;
    ASSERT_EQ(utee_cryp_obj_alloc(UTEE_TYPE_AES, 128, &h), UTEE_SUCCESS);
    EXPECT_NE(h, 0u);
    for (utee_handle o : hs)
      EXPECT_NE(o, h);
    hs.push_back(h);
  }
  for (utee_handle h : hs)
    EXPECT_EQ(utee_cryp_obj_close(h), UTEE_SUCCESS);
}

using Object_death_test = Object_test;

TEST_F(Object_death_test, a_handle_that_names_no_object_ends_the_ta) {
  utee_handle h = 0;
  ASSERT_EQ(utee_cryp_obj_alloc(UTEE_TYPE_AES, 128, &h), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_obj_close(h), UTEE_SUCCESS);
  utee_object_info i{};
  // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
  // so the test itself goes on to the second case. The first handle was valid until it was closed;
  // the second, 0, is never given out.
  EXPECT_DEATH((void)utee_cryp_obj_get_info(h, &i), "TA panic 0xffff0006");
  EXPECT_DEATH((void)utee_cryp_obj_close(0), "TA panic 0xffff0006");
}

}  // namespace
