// The cryptographic operations of the GlobalPlatform API inside a TA
// (gp_crypto_ta), driven from the normal world: a table per operation class
// with published vectors (SP 800-38A/B/C/D, RFC 3962, IEEE 1619, RFC 2202,
// RFC 4231, FIPS 113, FIPS 186-3, KAS ECC, RFC 5114, RFC 5869, RFC 6070, the
// SM3 and SM4 examples) and values computed by mbedtls in this process; the
// sizes each buffered update asks for and fills; misuse that ends the TA.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gp_crypto_ta_cmds.h>
#include <optee_crypto/ecc.h>
#include <optee_crypto/key_objects.h>
#include <optee_crypto/sm2.h>

#include "hex.h"
#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace gp_crypto_ta;
using Bytes = std::vector<uint8_t>;

using optee_crypto::test::hex;
using optee_crypto::test::text;
using optee_crypto::test::to_hex;

// Attribute identifiers and types as the TA's API numbers them.
constexpr uint32_t kSecret = 0xC0000000, kRsaN = 0xD0000130, kRsaE = 0xD0000230, kRsaD = 0xC0000330;
constexpr uint32_t kEccX = 0xD0000141, kEccY = 0xD0000241, kEccD = 0xC0000341, kEccCurve = 0xF0000441;
constexpr uint32_t kDhPrime = 0xD0001032, kDhBase = 0xD0001232, kDhPublic = 0xD0000132,
                   kDhPrivate = 0xC0000232;
constexpr uint32_t kDsaPrime = 0xD0001031, kDsaSub = 0xD0001131, kDsaBase = 0xD0001231,
                   kDsaPublic = 0xD0000131;
constexpr uint32_t kHkdfIkm = 0xC00001C0, kConcatZ = 0xC00001C1, kPbkdf2Password = 0xC00001C2;
constexpr uint32_t kTypeAes = 0xA0000010, kTypeDes = 0xA0000011, kTypeDes3 = 0xA0000013,
                   kTypeSm4 = 0xA0000014;
constexpr uint32_t kEncrypt = 0, kDecrypt = 1, kSign = 2, kVerify = 3, kMacMode = 4, kDigestMode = 5;
constexpr uint32_t kDerive = 6;

// A request as the TA reads it.
class Request {
 public:
  Request(uint32_t alg, uint32_t mode, uint32_t key_type = 0, uint32_t key_bits = 0, uint32_t chunk = 0,
          uint32_t aux = 0) {
    h_ = Crypto_request{alg, mode, key_type, key_bits, chunk, aux};
  }
  Request &item(Item_kind kind, const Bytes &b) {
    Item_header ih{kind, uint32_t(b.size())};
    put(&ih, sizeof ih);
    put(b.data(), b.size());
    while (items_.size() % 4)
      items_.push_back(0);
    return *this;
  }
  Request &attr(Item_kind kind, uint32_t id, const Bytes &b) {
    Bytes v(4);
    std::memcpy(v.data(), &id, 4);
    v.insert(v.end(), b.begin(), b.end());
    return item(kind, v);
  }
  Request &value(Item_kind kind, uint32_t id, uint32_t a, uint32_t b = 0) {
    Bytes v(8);
    std::memcpy(v.data(), &a, 4);
    std::memcpy(v.data() + 4, &b, 4);
    return attr(kind, id, v);
  }
  Request &key(uint32_t id, const Bytes &b) { return attr(kItemKeyAttr, id, b); }
  Request &secret(const Bytes &b) { return key(kSecret, b); }
  Bytes bytes() const {
    Bytes out(sizeof h_);
    std::memcpy(out.data(), &h_, sizeof h_);
    out.insert(out.end(), items_.begin(), items_.end());
    return out;
  }
  Crypto_request &header() { return h_; }

 private:
  void put(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    items_.insert(items_.end(), b, b + n);
  }
  Crypto_request h_;
  Bytes items_;
};

struct Reply {
  TEEC_Result result = 0;
  uint32_t origin = 0;
  Bytes out;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // asked, produced per update
  uint32_t extra = 0;
};

class Gp_crypto_test : public Zor_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Zor_fixture::SetUp());
    session_ = std::make_unique<Client_session>(ctx());
    ASSERT_EQ(session_->open(kUuidLastOctet), TEEC_SUCCESS) << diagnostics();
  }
  void TearDown() override {
    session_.reset();
    Zor_fixture::TearDown();
  }

  Reply run(uint32_t cmd, const Request &req, size_t out_room = 4096) {
    Bytes in = req.bytes();
    Reply r;
    r.out.resize(out_room);
    std::vector<uint32_t> sizes(512);
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                                   TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT));
    op.params[0].tmpref = {in.data(), in.size()};
    op.params[1].tmpref = {r.out.data(), r.out.size()};
    op.params[2].tmpref = {sizes.data(), sizes.size() * 4};
    r.result = session_->invoke(cmd, &op, &r.origin);
    r.out.resize(std::min(r.out.size(), op.params[1].tmpref.size));
    for (size_t i = 0; i + 1 < op.params[2].tmpref.size / 4; i += 2)
      r.sizes.emplace_back(sizes[i], sizes[i + 1]);
    r.extra = op.params[3].value.a;
    return r;
  }

  // Runs `req` with the input in pieces of each size (0: one piece) and
  // expects `want` from every run; returns the last reply.
  Reply expect_output(uint32_t cmd, Request req, const Bytes &input, const Bytes &want,
                      const std::string &what, std::initializer_list<uint32_t> chunks = {0, 1, 5, 16, 17}) {
    Reply last;
    for (uint32_t chunk : chunks) {
      Request r = req;
      r.header().chunk = chunk;
      r.item(kItemInput, input);
      last = run(cmd, r, std::max<size_t>(4096, input.size() + 64));
      EXPECT_EQ(last.result, TEEC_SUCCESS) << what << " chunk " << chunk << std::hex << " 0x" << last.result;
      EXPECT_EQ(to_hex(last.out), to_hex(want)) << what << " chunk " << chunk;
    }
    return last;
  }

  std::unique_ptr<Client_session> session_;
};

// ---- digests -------------------------------------------------------------

TEST_F(Gp_crypto_test, digests_match_published_values) {
  struct Case {
    uint32_t alg;
    const char *msg, *md;
  };
  const Case cases[] = {
      {0x50000001, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {0x50000002, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x50000003, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {0x50000004, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x50000005, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {0x50000006, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {0x50000007, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {0x50000007, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {0x50000004, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto &c : cases)
    expect_output(CMD_DIGEST, Request(c.alg, kDigestMode), text(c.msg), hex(c.md), c.msg);
}

TEST_F(Gp_crypto_test, sha256_of_a_long_message_equals_mbedtls_here) {
  Bytes msg(70000);
  for (size_t i = 0; i < msg.size(); ++i)
    msg[i] = uint8_t(i * 31 + 7);
  Bytes want(32);
  ASSERT_EQ(mbedtls_sha256_ret(msg.data(), msg.size(), want.data(), 0), 0);
  expect_output(CMD_DIGEST, Request(0x50000004, kDigestMode), msg, want, "70000 bytes", {0, 4096, 333});
}

// ---- ciphers -------------------------------------------------------------

struct Cipher_case {
  const char *what;
  uint32_t alg, key_type;
  const char *key, *key2, *iv, *pt, *ct;
};

const Cipher_case kCiphers[] = {
    {"SP 800-38A F.1.1 ECB-AES128", 0x10000010, kTypeAes, "2b7e151628aed2a6abf7158809cf4f3c", "", "",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    {"SP 800-38A F.2.1 CBC-AES128", 0x10000110, kTypeAes, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {"SP 800-38A F.5.1 CTR-AES128", 0x10000210, kTypeAes, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
     "1e031dda2fbe03d1792170a0f3009cee"},
    {"RFC 3962 CTS 17", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000", "4920776f756c64206c696b652074686520",
     "c6353568f2bf8cb4d8a580362da7ff7f97"},
    {"RFC 3962 CTS 31", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000", "4920776f756c64206c696b65207468652047656e6572616c20476175277320",
     "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
    {"RFC 3962 CTS 32", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000", "4920776f756c64206c696b65207468652047656e6572616c2047617527732043",
     "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584"},
    {"RFC 3962 CTS 47", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000",
     "4920776f756c64206c696b65207468652047656e6572616c20476175277320436869636b656e2c20706c656173652c",
     "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5"},
    {"RFC 3962 CTS 48", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000",
     "4920776f756c64206c696b65207468652047656e6572616c20476175277320436869636b656e2c20706c656173652c20",
     "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd839312523a78662d5be7fcbcc98ebf5a8"},
    {"RFC 3962 CTS 64", 0x10000310, kTypeAes, "636869636b656e207465726979616b69", "",
     "00000000000000000000000000000000",
     "4920776f756c64206c696b65207468652047656e6572616c20476175277320436869636b656e2c20706c656173652c20"
     "616e6420776f6e746f6e20736f75702e",
     "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a84807efe836ee89a526730dbc2f7bc840"
     "9dad8bbb96c4cdc03bc103e1a194bbd8"},
    {"IEEE 1619 XTS-AES-128 200 bits", 0x10000410, kTypeAes, "394c97881abd989d29c703e48a72b397",
     "a7acf51b59649eeea9b33274d8541df4", "4b15c684a152d485fe9937d39b168c29",
     "2f3b9dcfbae729583b1d1ffdd16bb6fe2757329435662a78f0",
     "f3473802e38a3ffef4d4fb8e6aa266ebde553a64528a06463e"},
    {"IEEE 1619 XTS-AES-128 256 bits", 0x10000410, kTypeAes, "b7b93f516aef295eff3a29d837cf1f13",
     "5347e8a21dae616ff5062b2e8d78ce5e", "873edea653b643bd8bcf51403197ed14",
     "236f8a5b58dd55f6194ed70c4ac1a17f1fe60ec9a6c454d087ccb77d6b638c47",
     "22e6a3c6379dcf7599b052b5a749c7f78ad8a11b9f1aa9430cf3aef445682e19"},
    {"DES ECB inverse permutation", 0x10000011, kTypeDes, "0101010101010101", "", "", "95f8a5e5dd31d900",
     "8000000000000000"},
    {"3DES CBC MMT two keys", 0x10000113, kTypeDes3, "70a88fa1dfb9942fa77f40157ffef2ad", "",
     "ece08ce2fdc6ce80", "bc225304d5a3a5c9918fc5006cbc40cc", "27f67dc87af7ddb4b68f63fa7c2d454a"},
    {"SM4 standard example", 0x10000014, kTypeSm4, "0123456789abcdeffedcba9876543210", "", "",
     "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
    {"SM4 CBC draft-ribose-cfrg-sm4", 0x10000114, kTypeSm4, "0123456789abcdeffedcba9876543210", "",
     "000102030405060708090a0b0c0d0e0f", "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb",
     "78ebb11cc40b0a48312aaeb2040244cb4cb7016951909226979b0d15dc6a8f6d"},
    {"SM4 CTR draft-ribose-cfrg-sm4", 0x10000214, kTypeSm4, "0123456789abcdeffedcba9876543210", "",
     "000102030405060708090a0b0c0d0e0f",
     "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccddddddddddddddddeeeeeeeeeeeeeeeeffffffffffffffff"
     "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbb",
     "ac3236cb970cc20791364c395a1342d1a3cbc1878c6f30cd074cce385cdd70c7f234bc0e24c11980fd1286310ce37b92"
     "6e02fcd0faa0baf38b2933851d824514"},
};

Request cipher_request(const Cipher_case &c, uint32_t mode) {
  const Bytes key = hex(c.key), key2 = hex(c.key2), iv = hex(c.iv);
  Request r(c.alg, mode, c.key_type, uint32_t(key.size() * 8));
  r.secret(key);
  if (!key2.empty()) r.attr(kItemKey2Attr, kSecret, key2);
  if (!iv.empty()) r.item(kItemIv, iv);
  return r;
}

bool block_mode(uint32_t alg) {
  return alg != 0x10000210 && alg != 0x10000214 && alg != 0x10000310 && alg != 0x10000410;
}

TEST_F(Gp_crypto_test, ciphers_in_every_mode_match_published_vectors_both_ways) {
  for (const auto &c : kCiphers) {
    const Bytes pt = hex(c.pt), ct = hex(c.ct);
    // ECB and CBC take whole blocks at the end; every other split is fine
    std::initializer_list<uint32_t> chunks = {0, 1, 5, 16, 17};
    expect_output(CMD_CIPHER, cipher_request(c, kEncrypt), pt, ct, c.what, chunks);
    expect_output(CMD_CIPHER, cipher_request(c, kDecrypt), ct, pt, std::string(c.what) + " decrypt", chunks);
    (void)block_mode;
  }
}

// Each update asks for room and fills it: the asked size of every update
// of the two-block modes is exactly what it writes; CBC asks for whole
// blocks it may still hold back.
TEST_F(Gp_crypto_test, buffered_updates_report_their_sizes) {
  struct Case {
    const Cipher_case *c;
    uint32_t chunk;
    size_t len;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  };
  const Cipher_case &cbc = kCiphers[1], &cts = kCiphers[8], &xts = kCiphers[10];
  const Case cases[] = {
      {&cbc,
       5,
       64,
       {{0, 0},
        {0, 0},
        {0, 0},
        {16, 16},
        {0, 0},
        {0, 0},
        {16, 16},
        {0, 0},
        {0, 0},
        {16, 16},
        {0, 0},
        {0, 0}}},
      // a full block stays in the buffer until more data arrives, and is asked for
      {&cbc, 8, 32, {{0, 0}, {16, 0}, {16, 16}}},
      {&cts, 48, 64, {{16, 16}}},
      {&cts, 33, 64, {{16, 16}}},
      {&cts, 17, 64, {{0, 0}, {16, 16}, {16, 16}}},
      {&xts, 17, 32, {{0, 0}}},
      {&cts, 5, 48, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {16, 16}, {0, 0}, {0, 0}}},
  };
  for (const auto &k : cases) {
    Request r = cipher_request(*k.c, kEncrypt);
    r.header().chunk = k.chunk;
    const Bytes pt = hex(k.c->pt);
    ASSERT_GE(pt.size(), k.len);
    r.item(kItemInput, Bytes(pt.begin(), pt.begin() + long(k.len)));
    Reply rep = run(CMD_CIPHER, r);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << k.c->what;
    EXPECT_EQ(rep.out.size(), k.len) << k.c->what;
    EXPECT_EQ(rep.sizes, k.sizes) << k.c->what << " chunk " << k.chunk;
    for (const auto &[asked, produced] : rep.sizes) {
      if (k.c->alg == 0x10000310 || k.c->alg == 0x10000410) {
        EXPECT_EQ(asked, produced) << k.c->what;
      }
    }
  }
}

TEST_F(Gp_crypto_test, ciphers_of_random_data_equal_mbedtls_here) {
  Bytes key(16), iv(16), pt(4992);
  for (size_t i = 0; i < pt.size(); ++i)
    pt[i] = uint8_t(i ^ (i >> 8));
  for (size_t i = 0; i < 16; ++i) {
    key[i] = uint8_t(0x10 + i);
    iv[i] = uint8_t(0xf0 - i);
  }
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  ASSERT_EQ(mbedtls_aes_setkey_enc(&aes, key.data(), 128), 0);
  Bytes cbc(pt.size()), ctr(pt.size()), ivc = iv, nonce = iv, stream(16);
  ASSERT_EQ(mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, pt.size(), ivc.data(), pt.data(), cbc.data()),
            0);
  size_t off = 0;
  ASSERT_EQ(mbedtls_aes_crypt_ctr(&aes, pt.size(), &off, nonce.data(), stream.data(), pt.data(), ctr.data()),
            0);
  mbedtls_aes_free(&aes);
  Cipher_case c{"random CBC", 0x10000110, kTypeAes, "", "", "", "", ""};
  const std::string k = to_hex(key), v = to_hex(iv);
  c.key = k.c_str();
  c.iv = v.c_str();
  expect_output(CMD_CIPHER, cipher_request(c, kEncrypt), pt, cbc, "random CBC", {0, 1000, 333});
  c.alg = 0x10000210;
  expect_output(CMD_CIPHER, cipher_request(c, kEncrypt), Bytes(pt.begin(), pt.end() - 3),
                Bytes(ctr.begin(), ctr.end() - 3), "random CTR", {0, 1000, 333});
}

// ---- MACs ----------------------------------------------------------------

TEST_F(Gp_crypto_test, macs_match_published_values_and_compare) {
  struct Case {
    const char *what;
    uint32_t alg, key_type;
    const char *key, *iv, *msg, *mac;
  };
  const Case cases[] = {
      {"RFC 2202 HMAC-MD5 1", 0x30000001, 0xA0000001, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
       "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"RFC 2202 HMAC-SHA1 1", 0x30000002, 0xA0000002, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
       "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"RFC 4231 HMAC-SHA224 1", 0x30000003, 0xA0000003, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
       "4869205468657265", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {"RFC 4231 HMAC-SHA256 4", 0x30000004, 0xA0000004, "0102030405060708090a0b0c0d0e0f10111213141516171819",
       "",
       "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"HMAC-SM3 (RFC 2104 over SM3)", 0x30000007, 0xA0000007, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
       "4869205468657265", "51b00d1fb49832bfb01c3ce27848e59f871d9ba938dc563b338ca964755cce70"},
      {"SP 800-38B AES-128 CMAC 40", 0x30000610, kTypeAes, "2b7e151628aed2a6abf7158809cf4f3c", "",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
       "dfa66747de9ae63030ca32611497c827"},
      {"FIPS 113 DES MAC", 0x30000111, kTypeDes, "0123456789abcdef", "",
       "37363534333231204e6f77206973207468652074696d6520666f722000000000", "f1d30f6849312ca4"},
      {"CBC-MAC = last CBC block (SP 800-38A F.2.1)", 0x30000110, kTypeAes,
       "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "5086cb9b507219ee95db113a917678b2"},
  };
  for (const auto &c : cases) {
    const Bytes key = hex(c.key), mac = hex(c.mac);
    Request r(c.alg, kMacMode, c.key_type, uint32_t(key.size() * 8));
    r.secret(key);
    if (*c.iv) r.item(kItemIv, hex(c.iv));
    Request with_tag = r;
    with_tag.item(kItemTag, mac);
    Reply rep = expect_output(CMD_MAC, with_tag, hex(c.msg), mac, c.what);
    EXPECT_EQ(rep.extra, TEEC_SUCCESS) << c.what << ": the comparison";
    Bytes shorter(mac.begin(), mac.end() - 1);
    Request bad = r;
    bad.item(kItemTag, shorter);
    rep = expect_output(CMD_MAC, bad, hex(c.msg), mac, c.what, {0});
    EXPECT_EQ(rep.extra, 0xFFFF3071u) << c.what << ": a MAC one byte short";
  }
}

// GP keys of HMAC-SHA384 and -SHA512 are 256 to 1024 bits, longer than the
// published examples' 20-byte keys: these MACs are computed here.
TEST_F(Gp_crypto_test, hmac_sha384_and_sha512_equal_mbedtls_here) {
  const Bytes key(32, 0x42),
      msg = text(
          "a message of some length for the MAC, longer than one block of SHA-512 ........"
          "........................................................");
  for (const auto &[alg, type, md] : {std::tuple{0x30000005u, 0xA0000005u, MBEDTLS_MD_SHA384},
                                      std::tuple{0x30000006u, 0xA0000006u, MBEDTLS_MD_SHA512}}) {
    Bytes want(64);
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(md);
    ASSERT_EQ(mbedtls_md_hmac(info, key.data(), key.size(), msg.data(), msg.size(), want.data()), 0);
    want.resize(mbedtls_md_get_size(info));
    Request r(alg, kMacMode, type, 256);
    r.secret(key);
    expect_output(CMD_MAC, r, msg, want, "HMAC", {0, 1, 64, 127});
  }
}

// ---- authenticated encryption -------------------------------------------

TEST_F(Gp_crypto_test, gcm_and_ccm_seal_and_open_and_a_flipped_tag_bit_is_refused) {
  struct Case {
    const char *what;
    uint32_t alg;
    const char *key, *nonce, *aad, *pt, *ct, *tag;
  };
  const Case cases[] = {
      {"GCMVS AES-128 PT 128 AAD 128", 0x40000810, "c939cc13397c1d37de6ae0e1cb7c423c",
       "b3d8cc017cbb89b39e0f67e2", "24825602bd12a984e0092d3e448eda5f", "c3b3c41f113a31b73d9a5cd432103069",
       "93fe7d9e9bfd10348a5606e5cafa7354", "0032a1dc85f1c9786925a2e71d8272dd"},
      {"SP 800-38C example 2", 0x40000710, "404142434445464748494a4b4c4d4e4f", "1011121314151617",
       "000102030405060708090a0b0c0d0e0f", "202122232425262728292a2b2c2d2e2f",
       "d2a1f0e051ea5f62081a7792073d593d", "1fc64fbfaccd"},
  };
  for (const auto &c : cases) {
    const Bytes key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad), pt = hex(c.pt), ct = hex(c.ct),
                tag = hex(c.tag);
    Request enc(c.alg, kEncrypt, kTypeAes, uint32_t(key.size() * 8), 0, uint32_t(tag.size() * 8));
    enc.secret(key).item(kItemIv, nonce).item(kItemAad, aad);
    Bytes sealed = ct;
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    Reply rep = expect_output(CMD_AE, enc, pt, sealed, c.what, {0, 1, 7, 16});
    EXPECT_EQ(rep.extra, tag.size());
    Request dec(c.alg, kDecrypt, kTypeAes, uint32_t(key.size() * 8), 0, uint32_t(tag.size() * 8));
    dec.secret(key).item(kItemIv, nonce).item(kItemAad, aad);
    Request good = dec;
    good.item(kItemTag, tag);
    expect_output(CMD_AE, good, ct, pt, std::string(c.what) + " open", {0, 5, 16});
    Bytes flipped = tag;
    flipped[0] ^= 0x01;
    Request bad = dec;
    bad.item(kItemTag, flipped).item(kItemInput, ct);
    rep = run(CMD_AE, bad);
    EXPECT_EQ(rep.result, 0xFFFF3071u) << c.what;
    EXPECT_EQ(rep.origin, TEEC_ORIGIN_TRUSTED_APP);
  }
}

TEST_F(Gp_crypto_test, gcm_of_random_data_equals_mbedtls_here_and_short_tags_are_not_supported) {
  Bytes key(16, 0x3c), nonce(12, 0x5a), aad(37, 0x11), pt(3001);
  for (size_t i = 0; i < pt.size(); ++i)
    pt[i] = uint8_t(i * 13);
  mbedtls_gcm_context g;
  mbedtls_gcm_init(&g);
  ASSERT_EQ(mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key.data(), 128), 0);
  Bytes ct(pt.size()), tag(16);
  ASSERT_EQ(mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, pt.size(), nonce.data(), nonce.size(),
                                      aad.data(), aad.size(), pt.data(), ct.data(), 16, tag.data()),
            0);
  mbedtls_gcm_free(&g);
  Request enc(0x40000810, kEncrypt, kTypeAes, 128, 0, 128);
  enc.secret(key).item(kItemIv, nonce).item(kItemAad, aad);
  Bytes sealed = ct;
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  expect_output(CMD_AE, enc, pt, sealed, "random GCM", {0, 100, 17});
  Request shorter(0x40000810, kEncrypt, kTypeAes, 128, 0, 64);
  shorter.secret(key).item(kItemIv, nonce).item(kItemInput, pt);
  EXPECT_EQ(run(CMD_AE, shorter, 8192).result, 0xFFFF000Au);  // a 64-bit GCM tag
}

// ---- RSA ------------------------------------------------------------------

class Rsa_key_here {
 public:
  explicit Rsa_key_here(unsigned bits) {
    mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    ok = mbedtls_rsa_gen_key(&ctx, optee_crypto::random_for_mbedtls, nullptr, bits, 65537) == 0;
  }
  ~Rsa_key_here() { mbedtls_rsa_free(&ctx); }
  Bytes part(int which) {
    mbedtls_mpi n, p, q, d, e;
    for (auto *m : {&n, &p, &q, &d, &e})
      mbedtls_mpi_init(m);
    mbedtls_rsa_export(&ctx, &n, &p, &q, &d, &e);
    const mbedtls_mpi *v = which == 0 ? &n : which == 1 ? &e : &d;
    Bytes b(mbedtls_mpi_size(v));
    mbedtls_mpi_write_binary(v, b.data(), b.size());
    for (auto *m : {&n, &p, &q, &d, &e})
      mbedtls_mpi_free(m);
    return b;
  }
  Request request(uint32_t alg, uint32_t mode, bool priv) {
    Request r(alg, mode, priv ? 0xA1000030 : 0xA0000030, unsigned(mbedtls_rsa_get_len(&ctx) * 8));
    r.key(kRsaN, part(0)).key(kRsaE, part(1));
    if (priv) r.key(kRsaD, part(2));
    return r;
  }
  mbedtls_rsa_context ctx;
  bool ok;
};

TEST_F(Gp_crypto_test, rsa_signatures_and_encryption_in_each_padding_agree_with_mbedtls_here) {
  Rsa_key_here k(1024);
  ASSERT_TRUE(k.ok);
  const Bytes digest = hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // PKCS#1 v1.5 with SHA-256: deterministic, so equal to mbedtls's
  Request s = k.request(0x70004830, kSign, true);
  s.item(kItemInput, digest);
  Reply rep = run(CMD_ASYMMETRIC, s);
  ASSERT_EQ(rep.result, TEEC_SUCCESS);
  Bytes want(128);
  mbedtls_rsa_set_padding(&k.ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  ASSERT_EQ(mbedtls_rsa_rsassa_pkcs1_v15_sign(&k.ctx, optee_crypto::random_for_mbedtls, nullptr,
                                              MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, digest.data(),
                                              want.data()),
            0);
  EXPECT_EQ(to_hex(rep.out), to_hex(want));
  Request v = k.request(0x70004830, kVerify, false);
  v.item(kItemInput, digest).item(kItemTag, want);
  EXPECT_EQ(run(CMD_ASYMMETRIC, v).result, TEEC_SUCCESS);
  want[5] ^= 1;
  Request bad = k.request(0x70004830, kVerify, false);
  bad.item(kItemInput, digest).item(kItemTag, want);
  EXPECT_EQ(run(CMD_ASYMMETRIC, bad).result, 0xFFFF3072u);

  // PSS with SHA-256: the TA's signature verifies here
  Request pss = k.request(0x70414930, kSign, true);
  pss.item(kItemInput, digest);
  rep = run(CMD_ASYMMETRIC, pss);
  ASSERT_EQ(rep.result, TEEC_SUCCESS);
  mbedtls_rsa_set_padding(&k.ctx, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  EXPECT_EQ(mbedtls_rsa_rsassa_pss_verify(&k.ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32,
                                          digest.data(), rep.out.data()),
            0);

  // OAEP with SHA-256 and PKCS#1 v1.5 both ways
  const Bytes msg = text("a secret for the TA");
  for (int padding : {MBEDTLS_RSA_PKCS_V21, MBEDTLS_RSA_PKCS_V15}) {
    const uint32_t alg = padding == MBEDTLS_RSA_PKCS_V21 ? 0x60410230 : 0x60000130;
    mbedtls_rsa_set_padding(&k.ctx, padding, MBEDTLS_MD_SHA256);
    Bytes ct(128);
    ASSERT_EQ(mbedtls_rsa_pkcs1_encrypt(&k.ctx, optee_crypto::random_for_mbedtls, nullptr, MBEDTLS_RSA_PUBLIC,
                                        msg.size(), msg.data(), ct.data()),
              0);
    Request d = k.request(alg, kDecrypt, true);
    d.item(kItemInput, ct);
    rep = run(CMD_ASYMMETRIC, d);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << alg;
    EXPECT_EQ(rep.out, msg);
    Request e = k.request(alg, kEncrypt, false);
    e.item(kItemInput, msg);
    rep = run(CMD_ASYMMETRIC, e);
    ASSERT_EQ(rep.result, TEEC_SUCCESS);
    Bytes back(128);
    size_t olen = 0;
    ASSERT_EQ(mbedtls_rsa_pkcs1_decrypt(&k.ctx, optee_crypto::random_for_mbedtls, nullptr,
                                        MBEDTLS_RSA_PRIVATE, &olen, rep.out.data(), back.data(), back.size()),
              0);
    back.resize(olen);
    EXPECT_EQ(back, msg);
  }
  // raw: the public operation as mbedtls computes it
  Bytes block(128, 0);
  block[127] = 7;
  Request raw = k.request(0x60000030, kEncrypt, false);
  raw.item(kItemInput, block);
  rep = run(CMD_ASYMMETRIC, raw);
  ASSERT_EQ(rep.result, TEEC_SUCCESS);
  Bytes pub(128);
  ASSERT_EQ(mbedtls_rsa_public(&k.ctx, block.data(), pub.data()), 0);
  EXPECT_EQ(to_hex(rep.out), to_hex(pub));
  // a short output buffer gets the size
  Request small = k.request(0x70004830, kSign, true);
  small.item(kItemInput, digest);
  rep = run(CMD_ASYMMETRIC, small, 64);
  EXPECT_EQ(rep.result, TEEC_ERROR_SHORT_BUFFER);
}

// ---- elliptic curves, DH, DSA, SM2 ----------------------------------------

TEST_F(Gp_crypto_test, ecdsa_on_each_curve_agrees_with_mbedtls_here_and_a_published_signature_verifies) {
  // FIPS 186-3 SigGen, P-256 with SHA-256: the published signature verifies in the TA
  {
    Request v(0x70003041, kVerify, 0xA0000041, 256);
    v.key(kEccX, hex("1ccbe91c075fc7f4f033bfa248db8fccd3565de94bbfb12f3c59ff46c271bf83"))
        .key(kEccY, hex("ce4014c68811f9a21a1fdb2c0e6113e06db7ca93b7404e78dc7ccd5ca89a4ca9"))
        .value(kItemKeyAttr, kEccCurve, 3);
    v.item(kItemInput, hex("44acf6b7e36c1342c2c5897204fe09504e1e2efb1a900377dbc4e7a6a133ec56"))
        .item(kItemTag, hex("f3ac8061b514795b8843e3d6629527ed2afd6b1f6a555a7acabb5e6f79c8c2ac"
                            "8bf77819ca05a6b2786c76262bf7371cef97b218e96f175a3ccdda2acc058903"));
    EXPECT_EQ(run(CMD_ASYMMETRIC, v).result, TEEC_SUCCESS);
  }
  const struct {
    uint32_t alg, curve_id, bits;
    mbedtls_ecp_group_id group;
  } curves[] = {{0x70001041, 1, 192, MBEDTLS_ECP_DP_SECP192R1},
                {0x70002041, 2, 224, MBEDTLS_ECP_DP_SECP224R1},
                {0x70003041, 3, 256, MBEDTLS_ECP_DP_SECP256R1},
                {0x70004041, 4, 384, MBEDTLS_ECP_DP_SECP384R1},
                {0x70005041, 5, 521, MBEDTLS_ECP_DP_SECP521R1}};
  const Bytes digest = hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const auto &c : curves) {
    mbedtls_ecdsa_context k;
    mbedtls_ecdsa_init(&k);
    ASSERT_EQ(mbedtls_ecdsa_genkey(&k, c.group, optee_crypto::random_for_mbedtls, nullptr), 0);
    const size_t n = (c.bits + 7) / 8;
    auto mpi = [n](const mbedtls_mpi *m) {
      Bytes b(n);
      mbedtls_mpi_write_binary(m, b.data(), n);
      return b;
    };
    Request s(c.alg, kSign, 0xA1000041, c.bits);
    s.key(kEccX, mpi(&k.Q.X))
        .key(kEccY, mpi(&k.Q.Y))
        .key(kEccD, mpi(&k.d))
        .value(kItemKeyAttr, kEccCurve, c.curve_id);
    s.item(kItemInput, digest);
    Reply rep = run(CMD_ASYMMETRIC, s);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << c.bits;
    ASSERT_EQ(rep.out.size(), 2 * n);
    mbedtls_mpi r, sv;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&sv);
    mbedtls_mpi_read_binary(&r, rep.out.data(), n);
    mbedtls_mpi_read_binary(&sv, rep.out.data() + n, n);
    EXPECT_EQ(mbedtls_ecdsa_verify(&k.grp, digest.data(), digest.size(), &k.Q, &r, &sv), 0) << c.bits;
    // and mbedtls's signature verifies in the TA
    ASSERT_EQ(mbedtls_ecdsa_sign(&k.grp, &r, &sv, &k.d, digest.data(), digest.size(),
                                 optee_crypto::random_for_mbedtls, nullptr),
              0);
    Bytes sig = mpi(&r), sb = mpi(&sv);
    sig.insert(sig.end(), sb.begin(), sb.end());
    Request v(c.alg, kVerify, 0xA0000041, c.bits);
    v.key(kEccX, mpi(&k.Q.X)).key(kEccY, mpi(&k.Q.Y)).value(kItemKeyAttr, kEccCurve, c.curve_id);
    v.item(kItemInput, digest).item(kItemTag, sig);
    EXPECT_EQ(run(CMD_ASYMMETRIC, v).result, TEEC_SUCCESS) << c.bits;
    sig[2] ^= 4;
    Request bad(c.alg, kVerify, 0xA0000041, c.bits);
    bad.key(kEccX, mpi(&k.Q.X)).key(kEccY, mpi(&k.Q.Y)).value(kItemKeyAttr, kEccCurve, c.curve_id);
    bad.item(kItemInput, digest).item(kItemTag, sig);
    EXPECT_EQ(run(CMD_ASYMMETRIC, bad).result, 0xFFFF3072u) << c.bits;
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&sv);
    mbedtls_ecdsa_free(&k);
  }
}

TEST_F(Gp_crypto_test, ecdh_derives_the_published_shared_secrets) {
  struct Case {
    uint32_t alg, curve_id, bits;
    mbedtls_ecp_group_id group;
    const char *d, *peer_x, *peer_y, *z;
  };
  const Case cases[] = {
      {0x80001042, 1, 192, MBEDTLS_ECP_DP_SECP192R1, "a5b4bbad57f101ca48021cb7440cd681a9d40cd51b99d917",
       "f7b5061fb557e516c50abf541d97dbfd76ca7172b22cf590", "135e15e21f9e85c76205fd148a92ac19f9e6243ddab322d1",
       "26382468d721761e14a87dc3bee67340095c6455962d1ba3"},
      {0x80002042, 2, 224, MBEDTLS_ECP_DP_SECP224R1,
       "09f51e302c6a0fe6ff48f34c208c6af91e70f65f88102e6fcab9af4a",
       "3a24217c4b957fea922eec9d9ac52d5cb4b3fcd95efde1e4fa0dd6e2",
       "775b94025a808eb6f4af14ea4b57dca576c35373c6dc198b15b981df",
       "b1259ceedfb663d9515089cf727e7024fb3d86cbcec611b4ba0b4ab6"},
      {0x80003042, 3, 256, MBEDTLS_ECP_DP_SECP256R1,
       "8087ab163864bfa81001c72f736b6d94e7612559ac4c847d06ba2171840684d6",
       "5a3955c54a49645ed818f3774ea10971a1db88c370d8966c5a6e88234ed5d820",
       "03b13f0dad73f64532f42b8b2fa6d1450d9ab24896e95c24674298f2da07ccda",
       "0cb890a0dcc277c3dde0f91b4322a32e6365d7ec85316185d3286b4977849410"},
      {0x80004042, 4, 384, MBEDTLS_ECP_DP_SECP384R1,
       "f865418473e5bf7d2e1bbcd9bd5a9270c003a9dd35e778133ca59fcab4bb64fe24d6800e7047bdd033abc8bfa8db35b5",
       "d1bf2ac21637d66d6398aac01dcd56ac6f065fb45d1f6f16747bab9e9b01b4630b59b20927aea147355bf41838acb482",
       "4c9e23f1c5a41647d094086bf4ed31708651f21d996c47780688ac10f77deee2e43b5241b6caecd2fd5444bc50472e0e",
       "a781430e6078a179df3f9ee27cd8fdc6188f161b6c4ccc4053ef6c6ca6fc222946883a53c06db08f0a020023ced055aa"},
      {0x80005042, 5, 521, MBEDTLS_ECP_DP_SECP521R1,
       "01a23de55fb7ad153e7e65d21ad10c77fdf2072b2a5aa116aaf1bc31a345420c1fe8eaccbbcdeb07b73ba2fa706c"
       "7498e3a4828f348b00af9df1551780e709a7754c",
       "01474af758238005238b2fa253c4f9c557de664d64c66d7d88f334555997591ccc242ff3c6d0e34d07fc835aaae0"
       "24c2bd21f2ba5c0b0a8ac3fdd90e1c479cb8e538",
       "a721b04654204ca19064b37a4abf4247413a6d29e9211a0df9d50975c7d8d4654dc04a478455ea24993f0fef54"
       "60f189c4729c15fba385fd85ef42ae7610e39450",
       "01e8ff7a8c57b017f8b8266adab65fe2c417173566087e15c5fc972071cc560ac93908a806468bc44b8312a8a4846488"
       "6ca0d767db938447387a348f3f56c6463796"},
  };
  for (const auto &c : cases) {
    const size_t n = (c.bits + 7) / 8;
    auto padded = [n](Bytes b) {
      b.insert(b.begin(), n - b.size(), 0);
      return b;
    };
    const Bytes d = padded(hex(c.d));
    // the key object holds the public point of d too, computed here
    Bytes qx(n), qy(n);
    mbedtls_ecp_group g;
    mbedtls_ecp_group_init(&g);
    ASSERT_EQ(mbedtls_ecp_group_load(&g, c.group), 0);
    mbedtls_mpi dm;
    mbedtls_ecp_point q;
    mbedtls_mpi_init(&dm);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_read_binary(&dm, d.data(), d.size());
    ASSERT_EQ(mbedtls_ecp_mul(&g, &q, &dm, &g.G, optee_crypto::random_for_mbedtls, nullptr), 0);
    mbedtls_mpi_write_binary(&q.X, qx.data(), n);
    mbedtls_mpi_write_binary(&q.Y, qy.data(), n);
    mbedtls_mpi_free(&dm);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&g);
    Request r(c.alg, kDerive, 0xA1000042, c.bits, 0, uint32_t(n * 8));
    r.key(kEccX, qx).key(kEccY, qy).key(kEccD, d).value(kItemKeyAttr, kEccCurve, c.curve_id);
    r.attr(kItemParam, kEccX, padded(hex(c.peer_x))).attr(kItemParam, kEccY, padded(hex(c.peer_y)));
    Reply rep = run(CMD_DERIVE, r);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << c.bits << std::hex << " 0x" << rep.result;
    EXPECT_EQ(to_hex(rep.out), to_hex(padded(hex(c.z)))) << c.bits;
  }
}

TEST_F(Gp_crypto_test, dh_derives_the_rfc5114_secret) {
  const Bytes p =
      hex("B10B8F96A080E01DDE92DE5EAE5D54EC52C99FBCFB06A3C69A6A9DCA52D23B616073E28675A23D189838EF1E2EE652C0"
          "13ECB4AEA906112324975C3CD49B83BFACCBDD7D90C4BD7098488E9C219A73724EFFD6FAE5644738FAA31A4FF55BCCC0"
          "A151AF5F0DC8B4BD45BF37DF365C1A65E68CFDA76D4DA708DF1FB2BC2E4A4371");
  const Bytes g =
      hex("A4D1CBD5C3FD34126765A442EFB99905F8104DD258AC507FD6406CFF14266D31266FEA1E5C41564B777E690F5504F213"
          "160217B4B01B886A5E91547F9E2749F4D7FBD7D3B9A92EE1909D0D2263F80A76A6A24C087A091F531DBF0A0169B6A28A"
          "D662A4D18E73AFA32D779D5918D08BC8858F4DCEF97C2A24855E6EEB22B3B2E5");
  const Bytes xa = hex("B9A3B3AE8FEFC1A2930496507086F8455D48943E");
  const Bytes ya =
      hex("2A853B3D92197501B9015B2DEB3ED84F5E021DCC3E52F109D3273D2B7521281CBABE0E76FF5727FA8ACCE26956BA9A1F"
          "CA26F20228D8693FEB10841D84A7362600DE6B6A46BB5DBE4460F7ED99EE9E6AF29ADD4A1AA1CAB95A9C1AB9A39E4A24"
          "D7BF4C3E1DE1E3BE4AD99DC3ECBB24B8C1FA5B9FB70C2A0AF0AB22AC18E56FE5");
  const Bytes yb =
      hex("717A6CB053371FF4A3B932941C1E5663F861A1D6AD34AE66576DFB98F6C6CBF9DDD5A56C7833F6BCFDFF095582AD868E"
          "440E8D09FD769E3CECCDC3D3B1E4CFA057776CAAF9739B6A9FEE8E7411F8D6DAC09D6A4EDB46CC2B5D5203090EAE6126"
          "311E53FD2C14B574E6A3109A3DA1BE41BDCEAA186F5CE06716A2B6A07B3C33FE");
  const Bytes z =
      hex("5C804F454D30D9C4DF85271F93528C91DF6B48AB5F80B3B59CAAC1B28F8ACBA9CD3E39F3CB614525D9521D2E644C53B8"
          "07B810F340062F257D7D6FBFE8D5E8F072E9B6E9AFDA9413EAFB2E8B0699B1FB5A0CACEDDEAEAD7E9CFBB36AE2B42083"
          "5BD83A19FB0B5E96BF8FA4D09E345525167ECD9155416F46F408ED31B63C6E6D");
  Request r(0x80000032, kDerive, 0xA1000032, 1024, 0, 1024);
  r.key(kDhPrime, p).key(kDhBase, g).key(kDhPublic, ya).key(kDhPrivate, xa);
  r.attr(kItemParam, kDhPublic, yb);
  Reply rep = run(CMD_DERIVE, r);
  ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
  EXPECT_EQ(to_hex(rep.out), to_hex(z));
}

TEST_F(Gp_crypto_test, dsa_verifies_a_published_signature) {
  // FIPS 186-3 SigGen, L = 1024, N = 160, SHA-1: the published (r, s)
  const Bytes p =
      hex("a8f9cd201e5e35d892f85f80e4db2599a5676a3b1d4f190330ed3256b26d0e80a0e49a8fffaaad2a24f472d2573241d4"
          "d6d6c7480c80b4c67bb4479c15ada7ea8424d2502fa01472e760241713dab025ae1b02e1703a1435f62ddf4ee4c1b664"
          "066eb22f2e3bf28bb70a2a76e4fd5ebe2d1229681b5b06439ac9c7e9d8bde283");
  const Bytes q = hex("f85f0f83ac4df7ea0cdf8f469bfeeaea14156495");
  const Bytes g =
      hex("2b3152ff6c62f14622b8f48e59f8af46883b38e79b8c74deeae9df131f8b856e3ad6c8455dab87cc0da8ac973417ce4f"
          "7878557d6cdf40b35b4a0ca3eb310c6a95d68ce284ad4e25ea28591611ee08b8444bd64b25f3f7c572410ddfb39cc728"
          "b9c936f85f419129869929cdb909a6a3a99bbe089216368171bd0ba81de4fe33");
  const Bytes y =
      hex("313fd9ebca91574e1c2eebe1517c57e0c21b0209872140c5328761bbb2450b33f1b18b409ce9ab7c4cd8fda3391e8e34"
          "868357c199e16a6b2eba06d6749def791d79e95d3a4d09b24c392ad89dbf100995ae19c01062056bb14bce005e8731ef"
          "de175f95b975089bdcdaea562b32786d96f5a31aedf75364008ad4fffebb970b");
  const Bytes digest = hex("58429e8f371f9e1d69a5bf96a554d627cfd5485c");
  const Bytes sig =
      hex("50ed0e810e3f1c7cb6ac62332058448bd8b284c0"
          "c6aded17216b46b7e4b6f2a97c1ad7cc3da83fde");
  Request v(0x70002131, kVerify, 0xA0000031, 1024);
  v.key(kDsaPrime, p).key(kDsaSub, q).key(kDsaBase, g).key(kDsaPublic, y);
  v.item(kItemInput, digest).item(kItemTag, sig);
  EXPECT_EQ(run(CMD_ASYMMETRIC, v).result, TEEC_SUCCESS);
  Bytes bad = sig;
  bad[3] ^= 1;
  Request w(0x70002131, kVerify, 0xA0000031, 1024);
  w.key(kDsaPrime, p).key(kDsaSub, q).key(kDsaBase, g).key(kDsaPublic, y);
  w.item(kItemInput, digest).item(kItemTag, bad);
  EXPECT_EQ(run(CMD_ASYMMETRIC, w).result, 0xFFFF3072u);
}

TEST_F(Gp_crypto_test, sm2_signatures_and_encryption_agree_with_the_engine_here) {
  using namespace optee_crypto;
  Sm2_key k;
  ASSERT_EQ(sm2_generate_key(&k), Status::ok);
  const Bytes d(k.d.begin(), k.d.end());
  const Bytes e = hex("b524f552cd82b8b028476e005c377fb19a87e6fc682d48bb5d42e3d9b9effe76");
  auto keyed = [&](uint32_t alg, uint32_t mode, uint32_t type, bool priv) {
    Request r(alg, mode, type, 256);
    r.key(kEccX, k.x).key(kEccY, k.y).value(kItemKeyAttr, kEccCurve, 0x300);
    if (priv) r.key(kEccD, d);
    return r;
  };
  Request s = keyed(0x70006045, kSign, 0xA1000045, true);
  s.item(kItemInput, e);
  Reply rep = run(CMD_ASYMMETRIC, s);
  ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
  EXPECT_EQ(sm2_verify(k, e, rep.out), Status::ok);
  Bytes sig(64);
  size_t len = sig.size();
  ASSERT_EQ(sm2_sign(k, e, sig.data(), &len), Status::ok);
  Request v = keyed(0x70006045, kVerify, 0xA0000045, false);
  v.item(kItemInput, e).item(kItemTag, sig);
  EXPECT_EQ(run(CMD_ASYMMETRIC, v).result, TEEC_SUCCESS);

  const Bytes msg = text("encryption standard");
  Request enc = keyed(0x80000045, kEncrypt, 0xA0000047, false);
  enc.item(kItemInput, msg);
  rep = run(CMD_ASYMMETRIC, enc);
  ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
  EXPECT_EQ(rep.out.size(), 1 + 64 + 32 + msg.size());
  Bytes back(msg.size());
  len = back.size();
  ASSERT_EQ(sm2_decrypt(k, rep.out, back.data(), &len), Status::ok);
  EXPECT_EQ(back, msg);
  Bytes ct(200);
  len = ct.size();
  ASSERT_EQ(sm2_encrypt(k, msg, ct.data(), &len), Status::ok);
  ct.resize(len);
  Request dec = keyed(0x80000045, kDecrypt, 0xA1000047, true);
  dec.item(kItemInput, ct);
  rep = run(CMD_ASYMMETRIC, dec);
  ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
  EXPECT_EQ(rep.out, msg);
}

// ---- key derivation -------------------------------------------------------

TEST_F(Gp_crypto_test, hkdf_concat_kdf_and_pbkdf2_match_published_values) {
  using namespace optee_crypto;
  {  // RFC 5869 A.1
    Request r(0x800040C0, kDerive, 0xA10000C0, 22 * 8, 0, 42 * 8);
    r.key(kHkdfIkm, hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"));
    r.attr(kItemParam, kAttrHkdfSalt, hex("000102030405060708090a0b0c"))
        .attr(kItemParam, kAttrHkdfInfo, hex("f0f1f2f3f4f5f6f7f8f9"))
        .value(kItemParam, kAttrHkdfOkmLength, 42);
    Reply rep = run(CMD_DERIVE, r);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
    EXPECT_EQ(to_hex(rep.out),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  }
  {  // KAS ECC concatenation KDF, P-224 with SHA-224
    const Bytes z = hex("5f65385c850b4e4af07658e5b72d4bae428edacd56812866050203ab");
    Request r(0x800030C1, kDerive, 0xA10000C1, uint32_t(z.size() * 8), 0, 14 * 8);
    r.key(kConcatZ, z);
    r.attr(kItemParam, kAttrConcatKdfOtherInfo,
           hex("434156536964ba49298d44aa49aaba24833d7ea3a1b2c3d4e5a659ec1dff6ba377b43f85ef2d7350a02998d955517"
               "e"))
        .value(kItemParam, kAttrConcatKdfDkmLength, 14);
    Reply rep = run(CMD_DERIVE, r);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
    EXPECT_EQ(to_hex(rep.out), "70741d3418fd978267b667a197ab");
  }
  for (const auto &[iterations, want] :
       {std::pair<uint32_t, const char *>{1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {4096, "4b007901b765489abead49d926f721d065a429c1"}}) {
    Request r(0x800020C2, kDerive, 0xA10000C2, 64, 0, 160);
    r.key(kPbkdf2Password, text("password"));
    r.attr(kItemParam, kAttrPbkdf2Salt, text("salt"))
        .value(kItemParam, kAttrPbkdf2IterationCount, iterations)
        .value(kItemParam, kAttrPbkdf2DkmLength, 20);
    Reply rep = run(CMD_DERIVE, r);
    ASSERT_EQ(rep.result, TEEC_SUCCESS) << std::hex << rep.result;
    EXPECT_EQ(to_hex(rep.out), want) << iterations;
  }
}

// The operation of the SM2 key exchange has one key object of 512 bits,
// which no SM2 key object can be: its allocation answers not supported.
TEST_F(Gp_crypto_test, sm2_key_exchange_is_not_supported_at_allocation) {
  Request r(0x60000045, kDerive, 0xA1000046, 512, 0, 128);
  EXPECT_EQ(run(CMD_DERIVE, r).result, 0xFFFF000Au);
}

// ---- random and misuse --------------------------------------------------

TEST_F(Gp_crypto_test, random_numbers_fill_the_length_asked) {
  auto draw = [&](uint32_t n) {
    Bytes out(64);
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_NONE, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_INPUT));
    op.params[1].tmpref = {out.data(), out.size()};
    op.params[3].value = {n, 0};
    EXPECT_EQ(session_->invoke(CMD_RANDOM, &op), TEEC_SUCCESS);
    out.resize(op.params[1].tmpref.size);
    return out;
  };
  const Bytes a = draw(32), b = draw(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(draw(5).size(), 5u);
}

TEST_F(Gp_crypto_test, misuse_ends_the_ta_and_the_client_sees_target_dead) {
  // each misuse ends the TA: its other sessions go too, so one session each
  session_.reset();
  for (uint32_t kind : {kMisuseWrongMode, kMisuseNotInitialized, kMisuseKeyNotSet, kMisuseFinalTwice}) {
    Client_session s(ctx());
    ASSERT_EQ(s.open(kUuidLastOctet), TEEC_SUCCESS) << diagnostics();
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_VALUE_INPUT));
    op.params[3].value = {kind, 0};
    uint32_t origin = 0;
    EXPECT_EQ(s.invoke(CMD_MISUSE, &op, &origin), 0xFFFF3024u) << kind;
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE) << kind;
  }
}

}  // namespace
}  // namespace host::system_test
