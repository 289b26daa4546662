// RSA-1024 decryption with CRT parts: a fixed key with blocks made by
// another implementation, and fresh mbedtls keys for round trips.
#include <mbedtls/rsa.h>

#include <gtest/gtest.h>

#include <cstring>

#include "random.h"
#include "test_util.h"

namespace {

using namespace qvcrypto_test;

// Big-endian numbers of fixed width: 128 bytes for n, 3 for e and 64 for each of the others.
// decrypt() passes only pointers to them, without lengths, so shorter values need leading zeros to
// fill their width.
struct Rsa_parts {
  Bytes n, e, p, q, dp, dq, qinv;
};

// A fixed test key, with an OAEP-SHA-256 block (empty label) of the message
// 40 41 .. 7b and a raw block of 0x1234567890abcdef, both made elsewhere.
const Rsa_parts fixed_key{
    hex("96ca8f259191f3cd3480381186c213c6de115a4571cacb05fcd8fc3ba6d3857187387a2fd34c53099bc33c0a63bce220"
        "c13ffbfd5743dc3101d9cb0272e1f6ff4e9f724fc54219f7a618299c8f83c69bba122b0ccc42de2aac2d464bd9660205"
        "9b77b8cb13e98d1d66f625422a9b0167345522dff468344b92b03c438e0a4115"),
    hex("010001"),
    hex("c7d6cf9f64b8d6ac040f3508737e9c12d58a5cefe215a58b42e0c97580718f8b382fa085245f7821174b7ecd7bb8b078"
        "afcaf49fb1f44ba9428f0b61de36f98b"),
    hex("c12b0ec78ede27c7ad79cbddabfae9fbe321610189c1a80fb151be7af8e9af416be6b3b49bdd2ba2de714f7049ad135c"
        "c11d106970fbc38c552c2bff0276c3df"),
    hex("a973417c43b8e3f6da3e56d6c2b022016a66b7a584cc9c21b8e4c88ec50a0610a3e4e6b4df01c0e8364b82cb1454a7f6"
        "be01576a2e481afbfbff3544985b7f3f"),
    hex("6458b6d3ca0ef40151c7ecb4da0b7d93a1790c889d046206cce9971710c96c8682c414e4a4f76f1cab8b9765d0903d77"
        "b8c61d69790d00979d035653a1f70a67"),
    hex("76c82768b204918537f1c44ca17c18fc71f81baf104a671cf43589fbacb749cb451be88b54614346404c3f90a1c18cd7"
        "577ff645f1f3f1cb24015503d1ee2fac"),
};
const Bytes fixed_oaep_block =
    hex("7918d8c3debb2871a83dd84b91ee13f7f73c573621df29f9e55ca4862fdecddf31a41a956fd8ff9bddba6c43fb403726fa49"
        "3510ee78fff044fdaa897bc9bc95ce8b9bfc550cb37b0177698d6e833f7efdc303279cca946bf26e2c1cfd841b636890658d"
        "95a50228684b14aaf853cd3a57868f1fd4c2bef1fa8f244f287fdcb3");
const Bytes fixed_raw_block =
    hex("3e4fdb857d94ae93612e68c91b20a082ba4d5c67d3a03467640d0f06007a5e130b84773ad57203691b00260ad4041593de11"
        "9212b5553f747840691bbc6e95a024b90291f76e7d7af791b47f67d74e97f799c28afa5bdca2beda4c70ebe3e759511624fc"
        "9343d394dd499f5c091accab2cc357863d1241d0df897751153d1041");

// 60 bytes, the last being 0x40 + 59 = 0x7b.
Bytes fixed_message() {
  Bytes m(60);
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<uint8_t>(0x40 + i);
  return m;
}

enum class Scheme { raw, oaep };

// out stays empty unless code is QV_PF_CP_OK.
struct Result {
  int code;
  Bytes out;
};

// Decrypts `in` with `k`; `capacity` is the output length on entry.
Result decrypt(Scheme scheme, const Rsa_parts &k, const Bytes &in, uint32_t capacity = 128,
               const Bytes &label = {}, uint32_t cls = QV_PF_CP_CLASS_ASYM, uint32_t alg = QV_PF_CP_RSA_CRT) {
  Qv_ctx ctx = qv_open(cls, alg);
  EXPECT_TRUE(ctx);
  // The 16 bytes beyond capacity let the check after a failed call notice writes past the stated
  // end as well as inside it.
  Bytes out(capacity + 16, 0xee);
  uint32_t len = capacity;
  // Both functions take the same arguments, so one call site serves the two schemes. An empty
  // label is passed as a null pointer with length 0.
  auto call = scheme == Scheme::raw ? qv_pf_cp_ac_rsadec_crt : qv_pf_cp_ac_rsadec_oaep_sha256_crt;
  int r = call(ctx.get(), k.n.data(), k.e.data(), k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
               k.qinv.data(), label.empty() ? nullptr : label.data(), static_cast<uint32_t>(label.size()),
               in.data(), static_cast<uint32_t>(in.size()), out.data(), &len);
  if (r == QV_PF_CP_OK) {
    out.resize(len);
  } else {
    // Since this runs on each failure, the tests that expect a refusal also check that nothing was
    // written, without saying so themselves.
    EXPECT_EQ(len, capacity) << "a failed call changed the output length";
    EXPECT_EQ(out, Bytes(capacity + 16, 0xee)) << "a failed call wrote output";
  }
  return {r, r == QV_PF_CP_OK ? out : Bytes{}};
}

TEST(RsaFixedKey, UnwrapsAnOaepSha256BlockMadeElsewhere) {
  Result r = decrypt(Scheme::oaep, fixed_key, fixed_oaep_block);
  ASSERT_EQ(r.code, QV_PF_CP_OK);
  EXPECT_EQ(r.out, fixed_message());
}

TEST(RsaFixedKey, RawDecryptionGivesTheWholeBlock) {
  Result r = decrypt(Scheme::raw, fixed_key, fixed_raw_block);
  ASSERT_EQ(r.code, QV_PF_CP_OK);
  // The raw result keeps its leading zeros: 120 zero bytes, then the 8 bytes of the value.
  Bytes want(128, 0);
  Bytes low = hex("1234567890abcdef");
  std::copy(low.begin(), low.end(), want.end() - 8);
  EXPECT_EQ(r.out, want);
}

// Fresh mbedtls keys: the parts, and encryption with the public key.
class Rsa_generated : public testing::Test {
 protected:
  // One key is generated for the whole suite and shared by its tests, so a test that needs altered
  // parts has to change a copy.
  static void SetUpTestSuite() {
    key_ = new mbedtls_rsa_context;
    // The padding and hash chosen here are what oaep_encrypt() uses later, and they must match the
    // SHA-256 OAEP that decrypt() undoes.
    mbedtls_rsa_init(key_, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
    ASSERT_EQ(mbedtls_rsa_gen_key(key_, qvcrypto::mbedtls_random, nullptr, 1024, 65537), 0);
    // The exponent 65537 is 01 00 01 in bytes, hence the 3 for e.
    parts_ = new Rsa_parts{Bytes(128), Bytes(3), Bytes(64), Bytes(64), Bytes(64), Bytes(64), Bytes(64)};
    // The null pointer with length 0 skips the private exponent, which the CRT calls do not take.
    ASSERT_EQ(mbedtls_rsa_export_raw(key_, parts_->n.data(), 128, parts_->p.data(), 64, parts_->q.data(), 64,
                                     nullptr, 0, parts_->e.data(), 3),
              0);
    mbedtls_mpi dp, dq, qp;
    mbedtls_mpi_init(&dp);
    mbedtls_mpi_init(&dq);
    mbedtls_mpi_init(&qp);
    ASSERT_EQ(mbedtls_rsa_export_crt(key_, &dp, &dq, &qp), 0);
    // Writing at a fixed 64 bytes pads a smaller number with leading zeros, which keeps the width
    // that decrypt() relies on.
    ASSERT_EQ(mbedtls_mpi_write_binary(&dp, parts_->dp.data(), 64), 0);
    ASSERT_EQ(mbedtls_mpi_write_binary(&dq, parts_->dq.data(), 64), 0);
    ASSERT_EQ(mbedtls_mpi_write_binary(&qp, parts_->qinv.data(), 64), 0);
    mbedtls_mpi_free(&dp);
    mbedtls_mpi_free(&dq);
    mbedtls_mpi_free(&qp);
  }
  static void TearDownTestSuite() {
    // Has to come before delete, which releases only the structure and not the numbers it points
    // to.
    mbedtls_rsa_free(key_);
    delete key_;
    delete parts_;
  }

  // OAEP mixes in random bytes, so encrypting one message twice gives different blocks. Messages
  // may have at most 62 bytes: 128 less two 32-byte hashes less 2.
  static Bytes oaep_encrypt(const Bytes &message, const Bytes &label = {}) {
    Bytes block(128);
    EXPECT_EQ(mbedtls_rsa_rsaes_oaep_encrypt(key_, qvcrypto::mbedtls_random, nullptr, MBEDTLS_RSA_PUBLIC,
                                             label.data(), label.size(), message.size(), message.data(),
                                             block.data()),
              0);
    return block;
  }

  static mbedtls_rsa_context *key_;
  static Rsa_parts *parts_;
};

mbedtls_rsa_context *Rsa_generated::key_ = nullptr;
Rsa_parts *Rsa_generated::parts_ = nullptr;

TEST_F(Rsa_generated, RawRoundTrip) {
  Bytes m(128);
  ASSERT_EQ(qv_pf_cp_rd_random(m.data(), 128), QV_PF_CP_OK);
  // n has 1024 bits, so its first byte is at least 0x80 and a number starting with a zero byte is
  // smaller. RSA cannot process a value that is not below n.
  m[0] = 0;  // below n
  Bytes c(128);
  ASSERT_EQ(mbedtls_rsa_public(key_, m.data(), c.data()), 0);
  Result r = decrypt(Scheme::raw, *parts_, c);
  ASSERT_EQ(r.code, QV_PF_CP_OK);
  EXPECT_EQ(r.out, m);
}

TEST_F(Rsa_generated, OaepUnwrapsMessagesUpToTheLongest) {
  // Runs from the empty message to the limit, 128 - 2 * 32 - 2 = 62. The fill byte is len + 1, so
  // each length has its own contents.
  for (size_t len : {size_t{0}, size_t{32}, size_t{60}, size_t{62}}) {
    Bytes m(len, static_cast<uint8_t>(len + 1));
    Result r = decrypt(Scheme::oaep, *parts_, oaep_encrypt(m));
    ASSERT_EQ(r.code, QV_PF_CP_OK) << len;
    EXPECT_EQ(r.out, m);
  }
}

TEST_F(Rsa_generated, OaepLabelMustMatch) {
  Bytes m(60, 0x5a), label = bytes("L");
  Bytes block = oaep_encrypt(m, label);
  // Leaving the label out fails just like a damaged block does; the same block then opens once the
  // label is given.
  EXPECT_EQ(decrypt(Scheme::oaep, *parts_, block).code, QV_PF_CP_ERR_FAILED);
  Result r = decrypt(Scheme::oaep, *parts_, block, 128, label);
  ASSERT_EQ(r.code, QV_PF_CP_OK);
  EXPECT_EQ(r.out, m);
}

TEST_F(Rsa_generated, OaepRefusesABlockThatDoesNotDecode) {
  Bytes block = oaep_encrypt(Bytes(60, 1));
  // A single changed bit gives an unrelated number after decryption, so the OAEP check fails. The
  // code is ERR_FAILED because the arguments themselves are well formed.
  block[100] ^= 0x01;
  EXPECT_EQ(decrypt(Scheme::oaep, *parts_, block).code, QV_PF_CP_ERR_FAILED);
  // A raw block (no padding) does not decode either.
  EXPECT_EQ(decrypt(Scheme::oaep, fixed_key, fixed_raw_block).code, QV_PF_CP_ERR_FAILED);
}

TEST_F(Rsa_generated, OutputCapacityBelowTheResultIsRefused) {
  // For OAEP the capacity is compared with the message and not with the block: 59 is too small for
  // 60 bytes, and 60 is enough. Raw output needs the full 128, so 127 is refused.
  EXPECT_EQ(decrypt(Scheme::oaep, *parts_, oaep_encrypt(Bytes(60, 2)), 59).code, QV_PF_CP_ERR_SHORT_BUFFER);
  EXPECT_EQ(decrypt(Scheme::oaep, *parts_, oaep_encrypt(Bytes(60, 2)), 60).code, QV_PF_CP_OK);
  EXPECT_EQ(decrypt(Scheme::raw, fixed_key, fixed_raw_block, 127).code, QV_PF_CP_ERR_SHORT_BUFFER);
}

// Keys whose parts disagree, bad lengths and wrong contexts.
TEST_F(Rsa_generated, MisuseIsRefused) {
  // A correct block under the unaltered key, so each case below fails only through the one thing
  // it changes.
  const Bytes block = oaep_encrypt(Bytes(60, 3));
  struct Case {
    const char *name;
    Rsa_parts key;
    Bytes in;
    Bytes label;
    uint32_t cls, alg;
    int want;
  };
  // Copies the shared key before changing it, so the parts used by other tests stay intact.
  auto with = [&](auto change) {
    Rsa_parts k = *parts_;
    change(k);
    return k;
  };
  Bytes at_n = parts_->n;  // input equal to n is out of range
  // Parts that do not fit together give ERR_PARAM, as do an even exponent (01 00 00 is 65536) and
  // a block one byte short. An input equal to n has the right length and fails only by its value,
  // so it gives ERR_FAILED. A context of another class gives ERR_CONTEXT even though the key and
  // block are good.
  const Case cases[] = {
      {"dp_wrong",
       with([](Rsa_parts &k) { k.dp[63] ^= 2; }),
       block,
       {},
       5,
       QV_PF_CP_RSA_CRT,
       QV_PF_CP_ERR_PARAM},
      {"qinv_wrong",
       with([](Rsa_parts &k) { k.qinv[10] ^= 1; }),
       block,
       {},
       5,
       QV_PF_CP_RSA_CRT,
       QV_PF_CP_ERR_PARAM},
      {"p_of_another_key",
       with([](Rsa_parts &k) { k.p = fixed_key.p; }),
       block,
       {},
       5,
       QV_PF_CP_RSA_CRT,
       QV_PF_CP_ERR_PARAM},
      {"exponent_even",
       with([](Rsa_parts &k) { k.e[2] = 0; }),
       block,
       {},
       5,
       QV_PF_CP_RSA_CRT,
       QV_PF_CP_ERR_PARAM},
      {"input_short",
       *parts_,
       Bytes(block.begin(), block.end() - 1),
       {},
       5,
       QV_PF_CP_RSA_CRT,
       QV_PF_CP_ERR_PARAM},
      {"input_not_below_n", *parts_, at_n, {}, 5, QV_PF_CP_RSA_CRT, QV_PF_CP_ERR_FAILED},
      {"digest_context", *parts_, block, {}, QV_PF_CP_CLASS_DIGEST, QV_PF_CP_SHA256, QV_PF_CP_ERR_CONTEXT},
      {"cipher_context", *parts_, block, {}, QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR, QV_PF_CP_ERR_CONTEXT},
  };
  for (const Case &c : cases) {
    // Both schemes must answer each case with the same code, and the trace names the case and
    // scheme when one does not.
    for (Scheme s : {Scheme::raw, Scheme::oaep}) {
      SCOPED_TRACE(testing::Message() << c.name << (s == Scheme::raw ? " raw" : " oaep"));
      EXPECT_EQ(decrypt(s, c.key, c.in, 128, c.label, c.cls, c.alg).code, c.want);
    }
  }
  // The raw call takes no optional part.
  EXPECT_EQ(decrypt(Scheme::raw, *parts_, block, 128, bytes("L")).code, QV_PF_CP_ERR_PARAM);
}

}  // namespace
