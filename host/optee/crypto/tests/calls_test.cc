// The cryptographic utee_* calls over key objects: algorithm and mode
// checks at allocation, digests, MACs, ciphers and authenticated encryption
// through states, asymmetric operations and derivations from key objects,
// copies of running states, and what a freed state leaves behind.
#include <gtest/gtest.h>
#include <utee_syscalls.h>

#include "fake_key_objects.h"
#include "hex.h"
#include "optee_crypto/ecc.h"
#include "optee_crypto/rsa.h"

namespace optee_crypto {
namespace {

using test::fake_objects;
using test::hex;
using test::Panic;
using test::text;
using test::to_hex;

// The table in the next test ties these ids to modes. Through the tests mode 0 encrypts, 1
// decrypts, 2 signs, 3 verifies, 4 computes a MAC, 5 a digest and 6 derives.
constexpr uint32_t kSha256 = 0x50000004, kAesCbc = 0x10000110, kAesGcm = 0x40000810, kHmacSha256 = 0x30000004;

// Puts an initialized key object into the fake store and returns its handle. Sizes are in bits, so
// a 16-byte key is recorded as 128. The bytes sit under the secret value attribute, so key types
// that keep them elsewhere, such as the HKDF input below, build their object by hand.
utee_handle secret_key(uint32_t type, const Bytes &key) {
  test::Fake_object o;
  o.type = type;
  o.size = o.max_size = uint32_t(key.size() * 8);
  o.initialized = true;
  o.attrs[UTEE_ATTR_SECRET_VALUE] = key;
  return fake_objects().add(o);
}

// An empty destination for a derivation: just the type and the capacity in bits are set, and the
// derive call fills in the secret.
utee_handle generic_secret(uint32_t max_bits) {
  test::Fake_object o;
  o.type = UTEE_TYPE_GENERIC_SECRET;
  o.max_size = max_bits;
  return fake_objects().add(o);
}

// The object store outlives a single test, so it is cleared after each one. States are not freed
// here; each test frees its own.
class Calls : public ::testing::Test {
 protected:
  void TearDown() override { fake_objects().clear(); }
  // Uses EXPECT because ASSERT needs a function returning void. A failed allocation is therefore
  // recorded and the test goes on, normally with handle 0.
  utee_handle alloc(uint32_t alg, uint32_t mode, utee_handle k1 = 0, utee_handle k2 = 0) {
    utee_handle s = 0;
    EXPECT_EQ(utee_cryp_state_alloc(alg, mode, k1, k2, &s), UTEE_SUCCESS);
    return s;
  }
};

TEST_F(Calls, AllocationRefusesUnknownAlgorithmsAndModesTheyDoNotHave) {
  struct Case {
    uint32_t alg, mode, result;
  };
  // No key handles are passed, so the successful rows also show that allocation accepts keyed
  // algorithms without a key.
  const Case cases[] = {
      {kSha256, 5, UTEE_SUCCESS},
      {kSha256, 0, UTEE_ERROR_NOT_SUPPORTED},
      {kAesCbc, 0, UTEE_SUCCESS},
      {kAesCbc, 4, UTEE_ERROR_NOT_SUPPORTED},
      {0x5000000F, 5, UTEE_ERROR_NOT_SUPPORTED},  // MD5+SHA-1 digest
      {0x7000F830, 2, UTEE_ERROR_NOT_SUPPORTED},  // RSASSA v1.5 MD5+SHA-1
      {0x70414930, 3, UTEE_SUCCESS},
      {0x60610230, 1, UTEE_SUCCESS},
      {0x70005041, 2, UTEE_SUCCESS},
      {0x70006041, 2, UTEE_ERROR_NOT_SUPPORTED},
      {0x800060C0, 6, UTEE_SUCCESS},
      {0x800010C1, 6, UTEE_ERROR_NOT_SUPPORTED},  // concat KDF has no MD5
      {0x800020C2, 6, UTEE_SUCCESS},
      {0x70006045, 2, UTEE_SUCCESS},
      {0x80000045, 0, UTEE_SUCCESS},
      {0x60000045, 6, UTEE_SUCCESS},
      {0x70004131, 3, UTEE_SUCCESS},
      {0x70005131, 3, UTEE_ERROR_NOT_SUPPORTED},
      {0x12345678, 0, UTEE_ERROR_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    utee_handle s = 0;
    EXPECT_EQ(utee_cryp_state_alloc(c.alg, c.mode, 0, 0, &s), c.result) << std::hex << c.alg;
    // The handle starts at 0 and is reset for each row, so a nonzero value means a state was made
    // and has to be freed, even if the row expected a refusal.
    if (s) {
      EXPECT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
    }
  }
}

TEST_F(Calls, DigestShortBufferLeavesTheStateAndACopyFinishesTheMessage) {
  utee_handle s = alloc(kSha256, 5), c = alloc(kSha256, 5);
  ASSERT_EQ(utee_hash_update(s, "ab", 2), UTEE_SUCCESS);
  // The copy goes into a state already allocated for the same algorithm. Taken after "ab", it
  // needs just "c" to reach the digest of "abc".
  ASSERT_EQ(utee_cryp_state_copy(c, s), UTEE_SUCCESS);
  uint8_t out[32];
  uint64_t len = 31;
  // One byte too few: the call reports the needed 32 in len and must not absorb "c". The retry
  // passes "c" again, so a state that had kept it would hash "abcc" and miss the expected value.
  EXPECT_EQ(utee_hash_final(s, "c", 1, out, &len), UTEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 32u);
  len = 32;
  ASSERT_EQ(utee_hash_final(s, "c", 1, out, &len), UTEE_SUCCESS);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(to_hex(Byte_view(out, 32)), abc);
  len = 32;
  // The source has been finalized by now, so a correct digest here shows that the copy shares no
  // running state with it.
  ASSERT_EQ(utee_hash_final(c, "c", 1, out, &len), UTEE_SUCCESS);
  EXPECT_EQ(to_hex(Byte_view(out, 32)), abc);
  // a copy needs the same algorithm
  utee_handle other = alloc(0x50000003, 5);
  EXPECT_EQ(utee_cryp_state_copy(other, s), UTEE_ERROR_BAD_PARAMETERS);
  for (utee_handle h : {s, c, other})
    EXPECT_EQ(utee_cryp_state_free(h), UTEE_SUCCESS);
}

TEST_F(Calls, HmacOverTheKeyObjectsSecret) {
  const Bytes key = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  utee_handle k = secret_key(UTEE_TYPE_HMAC_SHA256, key);
  utee_handle s = alloc(kHmacSha256, 4, k);
  // Unlike the plain digest above, the MAC state is given an init before its first update. The
  // message "Hi There" is split between update and final.
  ASSERT_EQ(utee_hash_init(s, nullptr, 0), UTEE_SUCCESS);
  ASSERT_EQ(utee_hash_update(s, "Hi ", 3), UTEE_SUCCESS);
  uint8_t mac[32];
  uint64_t len = sizeof mac;
  ASSERT_EQ(utee_hash_final(s, "There", 5, mac, &len), UTEE_SUCCESS);
  EXPECT_EQ(to_hex(Byte_view(mac, 32)), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // a MAC needs init again after final
  EXPECT_EQ(utee_hash_update(s, "x", 1), UTEE_ERROR_BAD_STATE);
  EXPECT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
}

TEST_F(Calls, CipherUsesTheKeyAtInitAndRefusesBadIvs) {
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c"), iv = hex("000102030405060708090a0b0c0d0e0f");
  utee_handle k = secret_key(UTEE_TYPE_AES, key);
  utee_handle s = alloc(kAesCbc, 0, k);
  // CBC needs an IV of one 16-byte block, so 8 bytes are refused. The state can still be
  // initialized properly afterwards.
  EXPECT_EQ(utee_cipher_init(s, iv.data(), 8), UTEE_ERROR_BAD_PARAMETERS);
  ASSERT_EQ(utee_cipher_init(s, iv.data(), iv.size()), UTEE_SUCCESS);
  const Bytes pt = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  uint8_t ct[32];
  uint64_t len = 15;
  // With room for 15 bytes the block is not processed and len returns 16. The retry must produce
  // the first expected ciphertext block, which it would not if the chaining value had already
  // moved on.
  EXPECT_EQ(utee_cipher_update(s, pt.data(), 16, ct, &len), UTEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 16u);
  len = 16;
  ASSERT_EQ(utee_cipher_update(s, pt.data(), 16, ct, &len), UTEE_SUCCESS);
  len = 16;
  // The last block goes through final and chains on the block from update, so the 32 bytes
  // compared below cover both calls.
  ASSERT_EQ(utee_cipher_final(s, pt.data() + 16, 16, ct + 16, &len), UTEE_SUCCESS);
  EXPECT_EQ(to_hex(Byte_view(ct, 32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(utee_cipher_update(s, pt.data(), 16, ct, &len), UTEE_ERROR_BAD_STATE);
  // a key of a size AES does not have is refused at init
  fake_objects().get(k).attrs[UTEE_ATTR_SECRET_VALUE] = Bytes(20, 1);
  // The state was allocated while the key had 16 bytes. Refusing the 20-byte one now shows that
  // init reads the object again rather than relying on what allocation saw.
  EXPECT_EQ(utee_cipher_init(s, iv.data(), iv.size()), UTEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
}

TEST_F(Calls, GcmRefusesTagLengthsAndAFlippedTagBit) {
  const Bytes key(16, 0x11), nonce(12, 0x22), aad = text("header"), pt = text("payload of the message");
  // Each state gets its own key object, since freeing a state closes the objects bound to it.
  utee_handle ke = secret_key(UTEE_TYPE_AES, key), kd = secret_key(UTEE_TYPE_AES, key);
  utee_handle e = alloc(kAesGcm, 0, ke), d = alloc(kAesGcm, 1, kd);
  // The tag length is in bytes: 8 is refused and 16 accepted. An empty nonce fails with a
  // different code, and neither refusal spoils the state for the valid init that follows.
  EXPECT_EQ(utee_authenc_init(e, nonce.data(), nonce.size(), 8, 0, 0), UTEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(utee_authenc_init(e, nonce.data(), 0, 16, 0, 0), UTEE_ERROR_BAD_PARAMETERS);
  ASSERT_EQ(utee_authenc_init(e, nonce.data(), nonce.size(), 16, 0, 0), UTEE_SUCCESS);
  ASSERT_EQ(utee_authenc_update_aad(e, aad.data(), aad.size()), UTEE_SUCCESS);
  Bytes ct(pt.size());
  uint8_t tag[16];
  uint64_t len = ct.size(), tlen = sizeof tag;
  ASSERT_EQ(utee_authenc_enc_final(e, pt.data(), pt.size(), ct.data(), &len, tag, &tlen), UTEE_SUCCESS);
  EXPECT_EQ(tlen, 16u);
  // Round 0 checks the true tag, as XOR with 0 changes nothing; round 1 flips the lowest bit of
  // byte 5. The state is initialized anew each round because the final call ends the operation.
  for (int flip = 0; flip < 2; ++flip) {
    ASSERT_EQ(utee_authenc_init(d, nonce.data(), nonce.size(), 16, 0, 0), UTEE_SUCCESS);
    ASSERT_EQ(utee_authenc_update_aad(d, aad.data(), aad.size()), UTEE_SUCCESS);
    uint8_t t[16];
    std::copy(tag, tag + 16, t);
    t[5] ^= uint8_t(flip);
    Bytes back(ct.size());
    len = back.size();
    EXPECT_EQ(utee_authenc_dec_final(d, ct.data(), ct.size(), back.data(), &len, t, 16),
              flip ? UTEE_ERROR_MAC_INVALID : UTEE_SUCCESS);
    // The plaintext is compared just for the accepted tag; nothing is asserted about the buffer
    // after a refusal.
    if (!flip) {
      EXPECT_EQ(back, pt);
    }
  }
  EXPECT_EQ(utee_cryp_state_free(e), UTEE_SUCCESS);
  EXPECT_EQ(utee_cryp_state_free(d), UTEE_SUCCESS);
}

TEST_F(Calls, FreeClosesBothKeyObjectsAndTheHandleIsGone) {
  utee_handle k1 = secret_key(UTEE_TYPE_AES, Bytes(16, 1)), k2 = secret_key(UTEE_TYPE_AES, Bytes(16, 2));
  utee_handle s = alloc(0x10000410, 0, k1, k2);
  const Bytes iv(16, 0);
  ASSERT_EQ(utee_cipher_init(s, iv.data(), iv.size()), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
  EXPECT_TRUE(fake_objects().closed(k1));
  EXPECT_TRUE(fake_objects().closed(k2));
  // A stale handle is not reported through the return value. The fake environment throws Panic
  // instead, so reaching FAIL means the call returned normally.
  try {
    (void)utee_cipher_init(s, iv.data(), iv.size());
    FAIL() << "a freed state's handle must end the TA";
  } catch (const Panic &p) {
    EXPECT_EQ(p.code, UTEE_ERROR_BAD_PARAMETERS);
  }
}

TEST_F(Calls, RsaSignAndVerifyThroughKeyObjects) {
  Rsa_key key;
  ASSERT_EQ(rsa_generate(1024, {}, &key), Status::ok);
  test::Fake_object pair;
  pair.type = UTEE_TYPE_RSA_KEYPAIR;
  pair.size = pair.max_size = 1024;
  pair.initialized = true;
  pair.attrs[UTEE_ATTR_RSA_MODULUS] = key.n;
  pair.attrs[UTEE_ATTR_RSA_PUBLIC_EXPONENT] = key.e;
  pair.attrs[UTEE_ATTR_RSA_PRIVATE_EXPONENT] = Bytes(key.d.begin(), key.d.end());
  // The public object is the pair without its private exponent, so verification has to work from
  // the modulus and public exponent alone.
  test::Fake_object pub = pair;
  pub.type = UTEE_TYPE_RSA_PUBLIC_KEY;
  pub.attrs.erase(UTEE_ATTR_RSA_PRIVATE_EXPONENT);
  utee_handle sign = alloc(0x70414930, 2, fake_objects().add(pair)),
              verify = alloc(0x70414930, 3, fake_objects().add(pub));
  const Bytes digest(32, 0x42);
  uint8_t sig[128];
  // A 1024-bit modulus gives a 128-byte signature, so 100 is too short. The call raises len to
  // 128, and the next sign call relies on that as its capacity.
  uint64_t len = 100;
  EXPECT_EQ(utee_asymm_operate(sign, nullptr, 0, digest.data(), 32, sig, &len), UTEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 128u);
  // a salt length parameter of 20
  utee_attribute salt{20, 0, UTEE_ATTR_RSA_PSS_SALT_LENGTH, 0};
  ASSERT_EQ(utee_asymm_operate(sign, &salt, 1, digest.data(), 32, sig, &len), UTEE_SUCCESS);
  EXPECT_EQ(utee_asymm_verify(verify, &salt, 1, digest.data(), 32, sig, 128), UTEE_SUCCESS);
  // Without the parameter a default salt length applies. It differs from 20, so a good signature
  // is rejected as invalid, whereas the 31-byte digest below is a parameter error.
  EXPECT_EQ(utee_asymm_verify(verify, nullptr, 0, digest.data(), 32, sig, 128), UTEE_ERROR_SIGNATURE_INVALID);
  EXPECT_EQ(utee_asymm_verify(verify, &salt, 1, digest.data(), 31, sig, 128), UTEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(utee_cryp_state_free(sign), UTEE_SUCCESS);
  EXPECT_EQ(utee_cryp_state_free(verify), UTEE_SUCCESS);
}

TEST_F(Calls, EcdhDerivesIntoAGenericSecretOnly) {
  Ec_key a, b;
  ASSERT_EQ(ec_generate_key(Ec_curve::p256, &a), Status::ok);
  ASSERT_EQ(ec_generate_key(Ec_curve::p256, &b), Status::ok);
  test::Fake_object o;
  o.type = UTEE_TYPE_ECDH_KEYPAIR;
  o.size = o.max_size = 256;
  o.initialized = true;
  o.attrs[UTEE_ATTR_ECC_PUBLIC_VALUE_X] = a.x;
  o.attrs[UTEE_ATTR_ECC_PUBLIC_VALUE_Y] = a.y;
  o.attrs[UTEE_ATTR_ECC_PRIVATE_VALUE] = Bytes(a.d.begin(), a.d.end());
  // The store holds attributes as raw bytes, so the curve id is written out as eight bytes, lowest
  // first.
  o.attrs[UTEE_ATTR_ECC_CURVE] = hex("0300000000000000");
  utee_handle s = alloc(0x80003042, 6, fake_objects().add(o));
  // Buffer attributes carry an address and a length in the first two fields, so b must stay alive
  // through the derive calls. Value attributes, like the salt length above, put the number itself
  // in the first field.
  utee_attribute peer[2] = {{uint64_t(uintptr_t(b.x.data())), b.x.size(), UTEE_ATTR_ECC_PUBLIC_VALUE_X, 0},
                            {uint64_t(uintptr_t(b.y.data())), b.y.size(), UTEE_ATTR_ECC_PUBLIC_VALUE_Y, 0}};
  utee_handle wrong = secret_key(UTEE_TYPE_AES, Bytes(16));
  // A destination of the wrong type is refused, and the same state then derives successfully.
  EXPECT_EQ(utee_cryp_derive_key(s, peer, 2, wrong), UTEE_ERROR_BAD_PARAMETERS);
  utee_handle out = generic_secret(256);
  ASSERT_EQ(utee_cryp_derive_key(s, peer, 2, out), UTEE_SUCCESS);
  Bytes z(32);
  size_t zl = z.size();
  // Computes the secret from the other side, b's private key with a's public point, which must
  // give the same 32 bytes.
  ASSERT_EQ(ecdh_derive(b, a.x, a.y, z.data(), &zl), Status::ok);
  EXPECT_EQ(to_hex(fake_objects().get(out).attrs[UTEE_ATTR_SECRET_VALUE]), to_hex(z));
  // a P-384 algorithm refuses the P-256 key
  utee_handle s384 = alloc(0x80004042, 6, fake_objects().add(o));
  // Allocation accepted the mismatched key, so the curve check shows up at derivation.
  EXPECT_EQ(utee_cryp_derive_key(s384, peer, 2, generic_secret(384)), UTEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
  EXPECT_EQ(utee_cryp_state_free(s384), UTEE_SUCCESS);
}

TEST_F(Calls, HkdfTakesItsParameters) {
  // The input key goes under its own attribute, so secret_key does not fit. Its 22 bytes make 176
  // bits.
  utee_handle ikm = [] {
    test::Fake_object o;
    o.type = UTEE_TYPE_HKDF_IKM;
    o.size = o.max_size = 176;
    o.initialized = true;
    o.attrs[UTEE_ATTR_HKDF_IKM] = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    return fake_objects().add(o);
  }();
  utee_handle s = alloc(0x800040C0, 6, ikm);
  const Bytes salt = hex("000102030405060708090a0b0c"), info = hex("f0f1f2f3f4f5f6f7f8f9");
  utee_attribute p[3] = {{uint64_t(uintptr_t(salt.data())), salt.size(), kAttrHkdfSalt, 0},
                         {uint64_t(uintptr_t(info.data())), info.size(), kAttrHkdfInfo, 0},
                         {42, 0, kAttrHkdfOkmLength, 0}};
  // A count of 2 hides the third entry, the output length. It is refused even though the
  // destination's capacity is exactly 42 bytes.
  EXPECT_EQ(utee_cryp_derive_key(s, p, 2, generic_secret(42 * 8)), UTEE_ERROR_BAD_PARAMETERS);  // no length
  utee_handle out = generic_secret(42 * 8);
  ASSERT_EQ(utee_cryp_derive_key(s, p, 3, out), UTEE_SUCCESS);
  EXPECT_EQ(to_hex(fake_objects().get(out).attrs[UTEE_ATTR_SECRET_VALUE]),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(utee_cryp_state_free(s), UTEE_SUCCESS);
}

TEST_F(Calls, RandomFillsTheBuffer) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(utee_cryp_random_number_generate(a, sizeof a), UTEE_SUCCESS);
  ASSERT_EQ(utee_cryp_random_number_generate(b, sizeof b), UTEE_SUCCESS);
  // Had neither call written anything, both buffers would still be zero and compare equal. Two
  // honest 32-byte draws practically never match.
  EXPECT_NE(to_hex(Byte_view(a, 32)), to_hex(Byte_view(b, 32)));
  // A null pointer is accepted when the length is zero.
  EXPECT_EQ(utee_cryp_random_number_generate(nullptr, 0), UTEE_SUCCESS);
}

}  // namespace
}  // namespace optee_crypto
