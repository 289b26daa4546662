// Calls out of order, on the wrong kind of context or with bad lengths are
// refused with a distinct result and leave the output alone.
#include <gtest/gtest.h>

#include <functional>

#include "test_util.h"

namespace {

using namespace qvcrypto_test;

TEST(QvOpen, UnknownClassOrAlgorithmIsRefused) {
  struct Case {
    uint32_t cls, alg;
  };
  // A code is accepted only together with its class: AES-ECB, which opens under class 2, is
  // refused under 1 and 3. The other rows pair a known class with a code that does not belong to
  // it.
  for (Case c : {Case{0, QV_PF_CP_MD5}, Case{3, QV_PF_CP_AES_ECB}, Case{1, 0x0fff}, Case{1, 0x1006},
                 Case{1, QV_PF_CP_AES_ECB}, Case{2, QV_PF_CP_SHA256}, Case{2, 0x2003}, Case{5, 0x5000},
                 Case{5, QV_PF_CP_MD5}}) {
    // The pointer starts as a non-null dummy that is never dereferenced, so finding null
    // afterwards proves that the refused open stored it.
    qv_pf_cp_context *ctx = reinterpret_cast<qv_pf_cp_context *>(8);
    EXPECT_EQ(qv_pf_cp_open(&ctx, c.cls, c.alg), QV_PF_CP_ERR_NOT_SUPPORTED) << c.cls << "/" << c.alg;
    EXPECT_EQ(ctx, nullptr);
  }
  // A missing place for the result counts as a bad parameter, while closing a null context counts
  // as a bad context.
  EXPECT_EQ(qv_pf_cp_open(nullptr, QV_PF_CP_CLASS_DIGEST, QV_PF_CP_MD5), QV_PF_CP_ERR_PARAM);
  EXPECT_EQ(qv_pf_cp_close(nullptr), QV_PF_CP_ERR_CONTEXT);
}

// One call on a fresh context of a given class and algorithm.
struct Qv_case {
  const char *name;
  uint32_t cls, alg;
  // std::function lets a row hold a library function such as qv_pf_cp_md_start directly, a helper
  // from below, or a lambda that prepares the context first.
  std::function<int(qv_pf_cp_context *)> call;
  int want;
};
void PrintTo(const Qv_case &c, std::ostream *os) {
  *os << c.name;
}  // names the case in test output

// Only the first three bytes are set and the rest are zero. Tests pass 16, 20 or 32 as the length,
// so shorter keys are prefixes of this one.
const uint8_t key32[32] = {1, 2, 3};
const uint8_t block16[16] = {4, 5, 6};
// Shared by the calls as both input and output, because these tests look at result codes and not
// at its contents. It must stay at least as long as the largest length a row passes, now 64.
uint8_t sink[128];

// The length is an in/out argument, so a local copy lets a row state the capacity as a plain
// number. The length written back is dropped.
int md_finish_with(qv_pf_cp_context *c, uint32_t capacity) {
  uint32_t len = capacity;
  return qv_pf_cp_md_finish(c, sink, &len);
}

// Works in place, with sink as source and target. len may exceed capacity on purpose, as in
// sc_capacity_short with 17 into 16.
int sc_update_with(qv_pf_cp_context *c, uint32_t len, uint32_t capacity) {
  uint32_t out = capacity;
  return qv_pf_cp_sc_update(c, sink, len, sink, &out);
}

// ECB takes no IV, so the pointer is null and the length 0; ecb_with_iv shows that passing one is
// refused.
int ecb_start(qv_pf_cp_context *c) {
  return qv_pf_cp_sc_start(c, key32, 32, nullptr, 0, QV_PF_CP_ENCRYPT);
}
// CTR needs a full 16-byte counter block, and ctr_without_counter shows the refusal when it is
// missing.
int ctr_start(qv_pf_cp_context *c) {
  return qv_pf_cp_sc_start(c, key32, 32, block16, 16, QV_PF_CP_ENCRYPT);
}

// Apart from the fault under test, a row's arguments are meant to be acceptable, so that the code
// can be traced to that fault. A lambda returns 99 when its preparation fails, which then shows as
// a mismatch with want. Limits are tested right at the edge: 31 bytes for a 32-byte SHA-256
// digest, 15 for a 16-byte AES block.
const Qv_case qv_cases[] = {
    // Wrong class.
    {"md_start_on_cipher", 2, QV_PF_CP_AES_ECB, qv_pf_cp_md_start, QV_PF_CP_ERR_CONTEXT},
    {"md_update_on_rsa", 5, QV_PF_CP_RSA_CRT, [](auto c) { return qv_pf_cp_md_update(c, sink, 1); },
     QV_PF_CP_ERR_CONTEXT},
    {"sc_start_on_digest", 1, QV_PF_CP_SHA256, ecb_start, QV_PF_CP_ERR_CONTEXT},
    {"sc_finish_on_rsa", 5, QV_PF_CP_RSA_CRT,
     [](auto c) {
       uint32_t n = 16;
       return qv_pf_cp_sc_finish(c, sink, 16, sink, &n);
     },
     QV_PF_CP_ERR_CONTEXT},
    // Out of order.
    {"md_update_before_start", 1, QV_PF_CP_SHA256, [](auto c) { return qv_pf_cp_md_update(c, sink, 1); },
     QV_PF_CP_ERR_STATE},
    {"md_finish_before_start", 1, QV_PF_CP_MD5, [](auto c) { return md_finish_with(c, 64); },
     QV_PF_CP_ERR_STATE},
    {"md_finish_twice", 1, QV_PF_CP_MD5,
     [](auto c) {
       // Both finishes have the exact 16 bytes an MD5 digest needs, so only the state differs
       // between them: the first one ended the digest.
       if (qv_pf_cp_md_start(c) != 0 || md_finish_with(c, 16) != 0) return 99;
       return md_finish_with(c, 16);
     },
     QV_PF_CP_ERR_STATE},
    {"sc_update_before_start", 2, QV_PF_CP_AES_CTR, [](auto c) { return sc_update_with(c, 16, 16); },
     QV_PF_CP_ERR_STATE},
    {"sc_update_after_failed_start", 2, QV_PF_CP_AES_ECB,
     [](auto c) {
       // The good start comes first so that the context holds a usable key. The restart with a
       // 20-byte key must then leave it not started; if the old key survived, the update below
       // would succeed.
       if (ecb_start(c) != 0 || qv_pf_cp_sc_start(c, key32, 20, nullptr, 0, 1) != QV_PF_CP_ERR_PARAM)
         return 99;
       return sc_update_with(c, 16, 16);
     },
     QV_PF_CP_ERR_STATE},
    // Lengths and parameters.
    {"md_finish_capacity_short", 1, QV_PF_CP_SHA256,
     [](auto c) { return qv_pf_cp_md_start(c) != 0 ? 99 : md_finish_with(c, 31); },
     QV_PF_CP_ERR_SHORT_BUFFER},
    {"md_update_null_data", 1, QV_PF_CP_SHA256,
     [](auto c) { return qv_pf_cp_md_start(c) != 0 ? 99 : qv_pf_cp_md_update(c, nullptr, 4); },
     QV_PF_CP_ERR_PARAM},
    {"sc_key_length_20", 2, QV_PF_CP_AES_CTR,
     [](auto c) { return qv_pf_cp_sc_start(c, key32, 20, block16, 16, 1); }, QV_PF_CP_ERR_PARAM},
    {"sc_no_key", 2, QV_PF_CP_AES_ECB,
     [](auto c) { return qv_pf_cp_sc_start(c, nullptr, 32, nullptr, 0, 1); }, QV_PF_CP_ERR_PARAM},
    {"sc_direction_2", 2, QV_PF_CP_AES_ECB,
     [](auto c) { return qv_pf_cp_sc_start(c, key32, 32, nullptr, 0, 2); }, QV_PF_CP_ERR_PARAM},
    {"ecb_with_iv", 2, QV_PF_CP_AES_ECB,
     [](auto c) { return qv_pf_cp_sc_start(c, key32, 32, block16, 16, 1); }, QV_PF_CP_ERR_PARAM},
    {"ctr_without_counter", 2, QV_PF_CP_AES_CTR,
     [](auto c) { return qv_pf_cp_sc_start(c, key32, 32, nullptr, 0, 1); }, QV_PF_CP_ERR_PARAM},
    {"cbc_iv_8", 2, QV_PF_CP_AES_CBC, [](auto c) { return qv_pf_cp_sc_start(c, key32, 32, block16, 8, 1); },
     QV_PF_CP_ERR_PARAM},
    {"params_on_ecb", 2, QV_PF_CP_AES_ECB,
     [](auto c) {
       // ecb_with_iv answers an IV on ECB with ERR_PARAM. Here the same IV gives
       // ERR_NOT_SUPPORTED, so the unsuitable algorithm is reported ahead of the IV.
       qv_pf_cp_sc_params p{0, 16};
       return qv_pf_cp_sc_start_params(c, key32, 32, block16, 16, 1, &p);
     },
     QV_PF_CP_ERR_NOT_SUPPORTED},
    {"params_offset_16", 2, QV_PF_CP_AES_CTR,
     [](auto c) {
       // The counter block is whole here, unlike in the next row, which leaves the params as the
       // reason for the refusal.
       qv_pf_cp_sc_params p{16, 16};
       return qv_pf_cp_sc_start_params(c, key32, 32, block16, 16, 1, &p);
     },
     QV_PF_CP_ERR_PARAM},
    {"params_counter_8", 2, QV_PF_CP_AES_CTR,
     [](auto c) {
       // Only 8 of the 16 counter bytes are offered, and a short counter is refused, not padded.
       qv_pf_cp_sc_params p{0, 16};
       return qv_pf_cp_sc_start_params(c, key32, 32, block16, 8, 1, &p);
     },
     QV_PF_CP_ERR_PARAM},
    {"params_missing", 2, QV_PF_CP_AES_CTR,
     [](auto c) { return qv_pf_cp_sc_start_params(c, key32, 32, block16, 16, 1, nullptr); },
     QV_PF_CP_ERR_PARAM},
    {"ecb_partial_block", 2, QV_PF_CP_AES_ECB,
     [](auto c) { return ecb_start(c) != 0 ? 99 : sc_update_with(c, 15, 16); }, QV_PF_CP_ERR_PARAM},
    {"sc_capacity_short", 2, QV_PF_CP_AES_CTR,
     [](auto c) { return ctr_start(c) != 0 ? 99 : sc_update_with(c, 17, 16); }, QV_PF_CP_ERR_SHORT_BUFFER},
    {"sc_update_after_finish", 2, QV_PF_CP_AES_CTR,
     [](auto c) {
       uint32_t n = 16;
       // Finish takes the last whole block itself, so no update is needed before it. It also ends
       // the operation, and another start would be required before more data.
       if (ctr_start(c) != 0 || qv_pf_cp_sc_finish(c, sink, 16, sink, &n) != 0) return 99;
       return sc_update_with(c, 16, 16);
     },
     QV_PF_CP_ERR_STATE},
};

class Qv_misuse : public testing::TestWithParam<Qv_case> {};

TEST_P(Qv_misuse, IsRefused) {
  const Qv_case &c = GetParam();
  Qv_ctx ctx = qv_open(c.cls, c.alg);
  // Stops here when the open fails; a null context would otherwise give ERR_CONTEXT and let the
  // wrong-class rows pass without testing anything.
  ASSERT_TRUE(ctx);
  EXPECT_EQ(c.call(ctx.get()), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Qv_misuse, testing::ValuesIn(qv_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The other arguments are usable ones, so the null context is the only reason to refuse.
TEST(QvMisuse, NullContextIsRefusedByEveryCall) {
  uint32_t n = 16;
  EXPECT_EQ(qv_pf_cp_md_start(nullptr), QV_PF_CP_ERR_CONTEXT);
  EXPECT_EQ(qv_pf_cp_md_update(nullptr, sink, 1), QV_PF_CP_ERR_CONTEXT);
  EXPECT_EQ(qv_pf_cp_md_finish(nullptr, sink, &n), QV_PF_CP_ERR_CONTEXT);
  EXPECT_EQ(qv_pf_cp_sc_start(nullptr, key32, 32, nullptr, 0, 1), QV_PF_CP_ERR_CONTEXT);
  EXPECT_EQ(qv_pf_cp_sc_update(nullptr, sink, 16, sink, &n), QV_PF_CP_ERR_CONTEXT);
  EXPECT_EQ(qv_pf_cp_sc_finish(nullptr, sink, 16, sink, &n), QV_PF_CP_ERR_CONTEXT);
}

// A short capacity neither writes nor ends the digest: a retry succeeds.
TEST(QvMisuse, ShortDigestCapacityKeepsTheDigestOpen) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_DIGEST, QV_PF_CP_SHA256);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(qv_pf_cp_md_start(ctx.get()), QV_PF_CP_OK);
  ASSERT_EQ(qv_pf_cp_md_update(ctx.get(), "abc", 3), QV_PF_CP_OK);
  // The 0xee fill makes any write visible, even a partial one.
  Bytes out(32, 0xee);
  uint32_t len = 31;
  EXPECT_EQ(qv_pf_cp_md_finish(ctx.get(), out.data(), &len), QV_PF_CP_ERR_SHORT_BUFFER);
  // The length is not raised to the size needed, so callers have to know the digest size
  // themselves.
  EXPECT_EQ(len, 31u);
  EXPECT_EQ(out, Bytes(32, 0xee));
  // Only the capacity changes. "abc" is not fed again, so the right digest proves that the refused
  // finish kept the data.
  len = 32;
  ASSERT_EQ(qv_pf_cp_md_finish(ctx.get(), out.data(), &len), QV_PF_CP_OK);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(out, hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// A refused cipher call leaves the output alone.
TEST(QvMisuse, RefusedCipherUpdateWritesNothing) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_ECB);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ecb_start(ctx.get()), QV_PF_CP_OK);
  Bytes in(32, 1), out(32, 0xee);
  uint32_t n = 16;
  // 32 bytes are two whole blocks, so the input is fine and only the capacity of 16 is too small.
  EXPECT_EQ(qv_pf_cp_sc_update(ctx.get(), in.data(), 32, out.data(), &n), QV_PF_CP_ERR_SHORT_BUFFER);
  EXPECT_EQ(n, 16u);
  // With the capacity raised to 32, the refusal can only come from the 24 input bytes, which are
  // one and a half blocks. The check of out at the end covers both refused calls.
  n = 32;
  EXPECT_EQ(qv_pf_cp_sc_update(ctx.get(), in.data(), 24, out.data(), &n), QV_PF_CP_ERR_PARAM);
  EXPECT_EQ(out, Bytes(32, 0xee));
}

TEST(CryptoMisuse, AllocRefusesUnknownAlgorithms) {
  crypto_hash_ctx *h = nullptr;
  crypto_mac_ctx *m = nullptr;
  crypto_cipher_ctx *c = nullptr;
  // A MAC code is real but belongs to another allocator, so it must be refused here as well. The
  // cast gives the list a single element type, without which the loop would not compile.
  for (uint32_t algo : {0x50000000u, 0x50000007u, static_cast<uint32_t>(CRYPTO_ALG_HMAC_SHA256), 0u}) {
    EXPECT_EQ(crypto_hash_alloc_ctx(&h, algo), CRYPTO_ERR_NOT_SUPPORTED) << algo;
    EXPECT_EQ(h, nullptr);
  }
  for (uint32_t algo : {0x30000000u, 0x30000007u, static_cast<uint32_t>(CRYPTO_ALG_SHA256)}) {
    EXPECT_EQ(crypto_mac_alloc_ctx(&m, algo), CRYPTO_ERR_NOT_SUPPORTED) << algo;
    EXPECT_EQ(m, nullptr);
  }
  for (uint32_t algo : {0x10000210u, 0x10000011u, static_cast<uint32_t>(CRYPTO_ALG_SHA256)}) {
    EXPECT_EQ(crypto_cipher_alloc_ctx(&c, algo), CRYPTO_ERR_NOT_SUPPORTED) << algo;
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(crypto_hash_alloc_ctx(nullptr, CRYPTO_ALG_SHA256), CRYPTO_ERR_PARAM);
  // These return nothing to check; the test passes if freeing null does not crash.
  crypto_hash_free_ctx(nullptr);
  crypto_mac_free_ctx(nullptr);
  crypto_cipher_free_ctx(nullptr);
}

TEST(CryptoMisuse, HashAndMacRefuseCallsOutOfOrderAndShortOutput) {
  crypto_hash_ctx *h = nullptr;
  ASSERT_EQ(crypto_hash_alloc_ctx(&h, CRYPTO_ALG_SHA256), CRYPTO_OK);
  Hash_ctx hash(h);
  uint8_t out[32];
  EXPECT_EQ(crypto_hash_update(h, "a", 1), CRYPTO_ERR_STATE);
  EXPECT_EQ(crypto_hash_final(h, out, 32), CRYPTO_ERR_STATE);
  ASSERT_EQ(crypto_hash_init(h), CRYPTO_OK);
  // One byte too few is refused without ending the hash, so the next final succeeds with no new
  // init or data.
  EXPECT_EQ(crypto_hash_final(h, out, 31), CRYPTO_ERR_SHORT_BUFFER);
  EXPECT_EQ(crypto_hash_final(h, out, 32), CRYPTO_OK);
  EXPECT_EQ(crypto_hash_update(h, "a", 1), CRYPTO_ERR_STATE);
  EXPECT_EQ(crypto_hash_init(nullptr), CRYPTO_ERR_CONTEXT);

  crypto_mac_ctx *m = nullptr;
  ASSERT_EQ(crypto_mac_alloc_ctx(&m, CRYPTO_ALG_HMAC_SHA256), CRYPTO_OK);
  Mac_ctx mac(m);
  EXPECT_EQ(crypto_mac_update(m, "a", 1), CRYPTO_ERR_STATE);
  // An empty key is refused even with a valid pointer, and a null key even with a valid length.
  // Neither failed init starts the MAC, which is why the final below still reports a state error.
  EXPECT_EQ(crypto_mac_init(m, key32, 0), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_mac_init(m, nullptr, 32), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_mac_final(m, out, 32), CRYPTO_ERR_STATE);
  ASSERT_EQ(crypto_mac_init(m, key32, 32), CRYPTO_OK);
  // A 16-byte buffer does not produce a truncated MAC. The call is refused, and the MAC stays open
  // for the full 32 bytes.
  EXPECT_EQ(crypto_mac_final(m, out, 16), CRYPTO_ERR_SHORT_BUFFER);
  EXPECT_EQ(crypto_mac_final(m, out, 32), CRYPTO_OK);
}

TEST(CryptoMisuse, CipherRefusesBadInitAndUpdate) {
  crypto_cipher_ctx *c = nullptr;
  ASSERT_EQ(crypto_cipher_alloc_ctx(&c, CRYPTO_ALG_AES_CBC_NOPAD), CRYPTO_OK);
  Cipher_ctx cipher(c);
  uint8_t buf[32] = {};
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_ENCRYPT, 1, buf, 16, buf), CRYPTO_ERR_STATE);
  EXPECT_EQ(crypto_cipher_final(c), CRYPTO_ERR_STATE);
  // Each of these four inits has one fault: an unknown direction, a second key, which CBC does not
  // use, a 20-byte key, and no IV. The context must still accept the correct init that follows.
  EXPECT_EQ(crypto_cipher_init(c, 2, key32, 16, nullptr, 0, block16, 16), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_init(c, CRYPTO_MODE_ENCRYPT, key32, 16, key32, 16, block16, 16), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_init(c, CRYPTO_MODE_ENCRYPT, key32, 20, nullptr, 0, block16, 16), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_init(c, CRYPTO_MODE_ENCRYPT, key32, 16, nullptr, 0, nullptr, 0), CRYPTO_ERR_PARAM);
  ASSERT_EQ(crypto_cipher_init(c, CRYPTO_MODE_ENCRYPT, key32, 16, nullptr, 0, block16, 16), CRYPTO_OK);
  // The direction is repeated on each update and must match the one given to init. This refusal
  // and the two after it, for 17 bytes and for a third argument of 2, leave the operation running,
  // so the correct update then succeeds.
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_DECRYPT, 1, buf, 16, buf), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_ENCRYPT, 1, buf, 17, buf), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_ENCRYPT, 2, buf, 16, buf), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_ENCRYPT, 1, buf, 16, buf), CRYPTO_OK);
  EXPECT_EQ(crypto_cipher_final(c), CRYPTO_OK);
  EXPECT_EQ(crypto_cipher_update(c, CRYPTO_MODE_ENCRYPT, 1, buf, 16, buf), CRYPTO_ERR_STATE);

  crypto_cipher_ctx *e = nullptr;
  ASSERT_EQ(crypto_cipher_alloc_ctx(&e, CRYPTO_ALG_AES_ECB_NOPAD), CRYPTO_OK);
  Cipher_ctx ecb(e);
  // The key and direction are the same in both calls; only the IV makes ECB refuse the first.
  EXPECT_EQ(crypto_cipher_init(e, CRYPTO_MODE_DECRYPT, key32, 32, nullptr, 0, block16, 16), CRYPTO_ERR_PARAM);
  EXPECT_EQ(crypto_cipher_init(e, CRYPTO_MODE_DECRYPT, key32, 32, nullptr, 0, nullptr, 0), CRYPTO_OK);
}

// The two interfaces name the directions oppositely; each undoes the other
// only with its own opposite code.
TEST(Directions, QvEncryptEqualsCryptoModeZero) {
  Qv_ctx q = qv_open(QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_ECB);
  ASSERT_TRUE(q);
  ASSERT_EQ(qv_pf_cp_sc_start(q.get(), key32, 32, nullptr, 0, QV_PF_CP_ENCRYPT), QV_PF_CP_OK);
  // Two copies of one plaintext block, each encrypted in place through a different interface.
  Bytes a(16, 0x42), b(16, 0x42);
  uint32_t n = 16;
  ASSERT_EQ(qv_pf_cp_sc_finish(q.get(), a.data(), 16, a.data(), &n), QV_PF_CP_OK);
  crypto_cipher_ctx *c = nullptr;
  ASSERT_EQ(crypto_cipher_alloc_ctx(&c, CRYPTO_ALG_AES_ECB_NOPAD), CRYPTO_OK);
  Cipher_ctx cc(c);
  // The direction is written as the number 0 and not as a named constant, because the number
  // itself is what this test pins down.
  ASSERT_EQ(crypto_cipher_init(c, 0, key32, 32, nullptr, 0, nullptr, 0), CRYPTO_OK);
  ASSERT_EQ(crypto_cipher_update(c, 0, 1, b.data(), 16, b.data()), CRYPTO_OK);
  EXPECT_EQ(a, b);
  // Rules out the case where both calls succeed but leave the block as it was, which would also
  // make a and b equal.
  EXPECT_NE(a, Bytes(16, 0x42));
}

}  // namespace
