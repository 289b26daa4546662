// Digests of both interfaces and HMAC against published vectors.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using namespace qvcrypto_test;

// This is 56 bytes long. SHA-1 and SHA-256 add at least 9 bytes of padding to fill 64-byte blocks,
// and 56 + 9 = 65, so the padding spills into a second block. digest_cases copies the string at
// start-up, so it has to stay defined above that table.
const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes this does the same for SHA-512, whose blocks are 128 bytes and whose padding takes
// at least 17: 112 + 17 = 129.
const std::string two_block_512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";

// One row drives both interfaces, so the two algorithm codes must name the same hash. The decoded
// length of digest is also the output size given to crypto_hash_final.
struct Digest_case {
  const char *name;
  uint32_t qv_alg;      // qv_pf_cp class 1
  uint32_t crypto_alg;  // crypto_hash
  std::string message;
  const char *digest;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// Digest_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const Digest_case &c, std::ostream *os) {
  *os << c.name;
}  // names the case in test output

// Names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
const Digest_case digest_cases[] = {
    {"md5_empty", QV_PF_CP_MD5, CRYPTO_ALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5_abc", QV_PF_CP_MD5, CRYPTO_ALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5_message_digest", QV_PF_CP_MD5, CRYPTO_ALG_MD5, "message digest",
     "f96b697d7cb7938d525a2f31aaf161d0"},
    {"sha1_abc", QV_PF_CP_SHA1, CRYPTO_ALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_two_blocks", QV_PF_CP_SHA1, CRYPTO_ALG_SHA1, two_block,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha224_abc", QV_PF_CP_SHA224, CRYPTO_ALG_SHA224, "abc",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha256_abc", QV_PF_CP_SHA256, CRYPTO_ALG_SHA256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_two_blocks", QV_PF_CP_SHA256, CRYPTO_ALG_SHA256, two_block,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha384_abc", QV_PF_CP_SHA384, CRYPTO_ALG_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha512_abc", QV_PF_CP_SHA512, CRYPTO_ALG_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512_two_blocks", QV_PF_CP_SHA512, CRYPTO_ALG_SHA512, two_block_512,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
};

class Digest : public testing::TestWithParam<Digest_case> {};

// The digest of `message` fed in pieces of `piece` bytes (0: in one call).
Bytes qv_digest(uint32_t alg, const std::string &message, size_t piece) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_DIGEST, alg);
  EXPECT_TRUE(ctx);
  // ASSERT_TRUE cannot be used in a function that returns a value. The empty result then fails the
  // caller's comparison as well.
  if (!ctx) return {};
  EXPECT_EQ(qv_pf_cp_md_start(ctx.get()), QV_PF_CP_OK);
  // One more than the size gives a single pass, and keeps the step above zero for an empty
  // message. For "abc" the piece is 4, n is min(4, 3) = 3, and the next offset ends the loop. An
  // empty message goes from start to finish with no update at all.
  if (piece == 0) piece = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += piece) {
    uint32_t n = static_cast<uint32_t>(std::min(piece, message.size() - at));
    EXPECT_EQ(qv_pf_cp_md_update(ctx.get(), message.data() + at, n), QV_PF_CP_OK);
  }
  // The buffer is larger than the biggest digest, and len goes in as capacity and comes back as
  // the digest's length. Cutting out to len makes a wrong length fail the comparison too.
  Bytes out(QV_PF_CP_MD_MAX + 8, 0xee);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(qv_pf_cp_md_finish(ctx.get(), out.data(), &len), QV_PF_CP_OK);
  out.resize(len);
  return out;
}

// The split must not change the result: the 56 bytes of two_block go in as one call, as 56 calls
// of 1 and as 8 calls of 7.
TEST_P(Digest, QvMatchesVectorInOneCallAndInPieces) {
  const Digest_case &c = GetParam();
  EXPECT_EQ(qv_digest(c.qv_alg, c.message, 0), hex(c.digest));
  EXPECT_EQ(qv_digest(c.qv_alg, c.message, 1), hex(c.digest));
  EXPECT_EQ(qv_digest(c.qv_alg, c.message, 7), hex(c.digest));
}

TEST_P(Digest, CryptoHashMatchesVector) {
  const Digest_case &c = GetParam();
  crypto_hash_ctx *raw = nullptr;
  ASSERT_EQ(crypto_hash_alloc_ctx(&raw, c.crypto_alg), CRYPTO_OK);
  Hash_ctx ctx(raw);
  Bytes want = hex(c.digest);
  for (int round = 0; round < 2; ++round) {  // a context serves again after init
    ASSERT_EQ(crypto_hash_init(ctx.get()), CRYPTO_OK);
    // "abc" is split into 1 and 2 bytes. For the empty message both updates have length 0 and must
    // still succeed.
    size_t half = c.message.size() / 2;
    ASSERT_EQ(crypto_hash_update(ctx.get(), c.message.data(), half), CRYPTO_OK);
    ASSERT_EQ(crypto_hash_update(ctx.get(), c.message.data() + half, c.message.size() - half), CRYPTO_OK);
    Bytes out(want.size());
    ASSERT_EQ(crypto_hash_final(ctx.get(), out.data(), out.size()), CRYPTO_OK);
    EXPECT_EQ(out, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Digest, testing::ValuesIn(digest_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// If the second start kept the old state, the result would be the digest of "xyzabc" and not that
// of "abc".
TEST(DigestRestart, StartDropsDataFedBefore) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_DIGEST, QV_PF_CP_SHA256);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(qv_pf_cp_md_start(ctx.get()), QV_PF_CP_OK);
  ASSERT_EQ(qv_pf_cp_md_update(ctx.get(), "xyz", 3), QV_PF_CP_OK);
  ASSERT_EQ(qv_pf_cp_md_start(ctx.get()), QV_PF_CP_OK);
  ASSERT_EQ(qv_pf_cp_md_update(ctx.get(), "abc", 3), QV_PF_CP_OK);
  uint8_t out[32];
  uint32_t len = sizeof out;
  ASSERT_EQ(qv_pf_cp_md_finish(ctx.get(), out, &len), QV_PF_CP_OK);
  EXPECT_EQ(Bytes(out, out + len), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

struct Hmac_case {
  const char *name;
  Bytes key;
  Bytes data;
  const char *mac;
};
void PrintTo(const Hmac_case &c, std::ostream *os) {
  *os << c.name;
}  // names the case in test output

// The keys are 20, 4, 25 and 131 bytes long. The last exceeds SHA-256's 64-byte block, so HMAC has
// to hash it down before use.
const Hmac_case hmac_cases[] = {
    {"rfc4231_1", Bytes(20, 0x0b), bytes("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"rfc4231_2", bytes("Jefe"), bytes("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"rfc4231_4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"rfc4231_6", Bytes(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

class Hmac : public testing::TestWithParam<Hmac_case> {};

TEST_P(Hmac, Sha256MatchesVectorAndRestartsWithTheKeyGivenAgain) {
  const Hmac_case &c = GetParam();
  crypto_mac_ctx *raw = nullptr;
  ASSERT_EQ(crypto_mac_alloc_ctx(&raw, CRYPTO_ALG_HMAC_SHA256), CRYPTO_OK);
  Mac_ctx ctx(raw);
  // The first round feeds the data whole, the second in threes, so "Hi There" goes in as 3, 3 and
  // 2 bytes. Both list elements must be size_t for the loop's type to be deduced. Init gets the
  // key in each round because final does not keep it.
  for (size_t piece : {c.data.size(), size_t{3}}) {
    ASSERT_EQ(crypto_mac_init(ctx.get(), c.key.data(), c.key.size()), CRYPTO_OK);
    for (size_t at = 0; at < c.data.size(); at += piece)
      ASSERT_EQ(crypto_mac_update(ctx.get(), c.data.data() + at, std::min(piece, c.data.size() - at)),
                CRYPTO_OK);
    Bytes mac(32);
    ASSERT_EQ(crypto_mac_final(ctx.get(), mac.data(), mac.size()), CRYPTO_OK);
    EXPECT_EQ(mac, hex(c.mac)) << "pieces of " << piece;
  }
  // Final ended the MAC and dropped its key.
  EXPECT_EQ(crypto_mac_update(ctx.get(), "x", 1), CRYPTO_ERR_STATE);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Hmac, testing::ValuesIn(hmac_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
