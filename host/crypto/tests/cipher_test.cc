// AES of both interfaces: published vectors, split and in-place operation,
// and CTR started part-way into a counter block.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using namespace qvcrypto_test;

const char *const key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *const key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char *const plain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char *const cbc_iv = "000102030405060708090a0b0c0d0e0f";
const char *const ctr_block = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

struct Aes_case {
  const char *name;
  uint32_t qv_alg;
  uint32_t crypto_alg;  // 0: not a crypto_* cipher
  const char *key;
  const char *iv;  // "" for ECB
  const char *cipher;
};
void PrintTo(const Aes_case &c, std::ostream *os) {
  *os << c.name;
}  // names the case in test output

const Aes_case aes_cases[] = {
    {"ecb128", QV_PF_CP_AES_ECB, CRYPTO_ALG_AES_ECB_NOPAD, key128, "",
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"ecb256", QV_PF_CP_AES_ECB, CRYPTO_ALG_AES_ECB_NOPAD, key256, "",
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"cbc128", QV_PF_CP_AES_CBC, CRYPTO_ALG_AES_CBC_NOPAD, key128, cbc_iv,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"cbc256", QV_PF_CP_AES_CBC, CRYPTO_ALG_AES_CBC_NOPAD, key256, cbc_iv,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"ctr128", QV_PF_CP_AES_CTR, 0, key128, ctr_block,
     "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
    {"ctr256", QV_PF_CP_AES_CTR, 0, key256, ctr_block,
     "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
};

// Runs `in` through a started qv context: update over the first `split`
// bytes, finish over the rest, writing to `out` (may be `in`).
void qv_run(qv_pf_cp_context *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t split) {
  uint32_t n = static_cast<uint32_t>(split);
  ASSERT_EQ(qv_pf_cp_sc_update(ctx, in, n, out, &n), QV_PF_CP_OK);
  ASSERT_EQ(n, split);
  uint32_t rest = static_cast<uint32_t>(len - split);
  uint32_t cap = rest + 5;
  ASSERT_EQ(qv_pf_cp_sc_finish(ctx, in + split, rest, out + split, &cap), QV_PF_CP_OK);
  ASSERT_EQ(cap, rest);
}

// The qv result of one direction; `in_place` runs it in the input buffer.
Bytes qv_crypt(const Aes_case &c, uint32_t dir, const Bytes &in, size_t split, bool in_place) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_CIPHER, c.qv_alg);
  EXPECT_TRUE(ctx);
  if (!ctx) return {};
  Bytes key = hex(c.key), iv = hex(c.iv);
  EXPECT_EQ(qv_pf_cp_sc_start(ctx.get(), key.data(), static_cast<uint32_t>(key.size()),
                              iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(iv.size()), dir),
            QV_PF_CP_OK);
  Bytes buf = in, out(in.size(), 0);
  qv_run(ctx.get(), buf.data(), buf.size(), in_place ? buf.data() : out.data(), split);
  // The operation ended with finish.
  uint32_t n = 16;
  EXPECT_EQ(qv_pf_cp_sc_update(ctx.get(), buf.data(), 16, out.data(), &n), QV_PF_CP_ERR_STATE);
  return in_place ? buf : out;
}

class Aes : public testing::TestWithParam<Aes_case> {};

TEST_P(Aes, QvEncryptsAndDecryptsTheVectorWhateverTheSplitAndInPlace) {
  const Aes_case &c = GetParam();
  for (size_t split : {size_t{0}, size_t{16}, size_t{48}, size_t{64}}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << "split " << split << " in place " << in_place);
      EXPECT_EQ(qv_crypt(c, QV_PF_CP_ENCRYPT, hex(plain), split, in_place), hex(c.cipher));
      EXPECT_EQ(qv_crypt(c, QV_PF_CP_DECRYPT, hex(c.cipher), split, in_place), hex(plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Aes, testing::ValuesIn(aes_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// crypto_* offers ECB and CBC.
class Crypto_aes : public testing::TestWithParam<Aes_case> {};

TEST_P(Crypto_aes, EncryptsAndDecryptsTheVectorAcrossCallsAndInPlace) {
  const Aes_case &c = GetParam();
  crypto_cipher_ctx *raw = nullptr;
  ASSERT_EQ(crypto_cipher_alloc_ctx(&raw, c.crypto_alg), CRYPTO_OK);
  Cipher_ctx ctx(raw);
  Bytes key = hex(c.key), iv = hex(c.iv);
  struct Dir {
    uint32_t mode;
    Bytes in, want;
  };
  for (const Dir &d : {Dir{CRYPTO_MODE_ENCRYPT, hex(plain), hex(c.cipher)},
                       Dir{CRYPTO_MODE_DECRYPT, hex(c.cipher), hex(plain)}}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << d.mode << " in place " << in_place);
      ASSERT_EQ(crypto_cipher_init(ctx.get(), d.mode, key.data(), key.size(), nullptr, 0,
                                   iv.empty() ? nullptr : iv.data(), iv.size()),
                CRYPTO_OK);
      Bytes buf = d.in, out(d.in.size());
      uint8_t *dst = in_place ? buf.data() : out.data();
      // One block, then two, then the last one: the chain runs on.
      ASSERT_EQ(crypto_cipher_update(ctx.get(), d.mode, 0, buf.data(), 16, dst), CRYPTO_OK);
      ASSERT_EQ(crypto_cipher_update(ctx.get(), d.mode, 0, buf.data() + 16, 32, dst + 16), CRYPTO_OK);
      ASSERT_EQ(crypto_cipher_update(ctx.get(), d.mode, 1, buf.data() + 48, 16, dst + 48), CRYPTO_OK);
      ASSERT_EQ(crypto_cipher_final(ctx.get()), CRYPTO_OK);
      EXPECT_EQ(in_place ? buf : out, d.want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crypto_aes, testing::ValuesIn(aes_cases, aes_cases + 4),
                         [](const auto &info) { return std::string(info.param.name); });

// A 128-bit big-endian counter plus `add`.
Bytes counter_plus(Bytes ctr, uint32_t add) {
  uint64_t carry = add;
  for (size_t i = 16; i-- > 0 && carry;) {
    carry += ctr[i];
    ctr[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return ctr;
}

// The key stream of CTR from `ctr` with offset 0 over `len` bytes.
Bytes ctr_stream(const Bytes &key, const Bytes &ctr, size_t len) {
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR);
  EXPECT_TRUE(ctx);
  Bytes zeros(len, 0), out(len);
  EXPECT_EQ(qv_pf_cp_sc_start(ctx.get(), key.data(), static_cast<uint32_t>(key.size()), ctr.data(), 16,
                              QV_PF_CP_ENCRYPT),
            QV_PF_CP_OK);
  uint32_t n = static_cast<uint32_t>(len);
  EXPECT_EQ(qv_pf_cp_sc_finish(ctx.get(), zeros.data(), n, out.data(), &n), QV_PF_CP_OK);
  return out;
}

struct Ctr_base {
  const char *name;
  const char *counter;
};
void PrintTo(const Ctr_base &c, std::ostream *os) {
  *os << c.name;
}  // names the case in test output

class Ctr_offset : public testing::TestWithParam<Ctr_base> {};

// Encrypting from position p with the counter of p and offset p mod 16 gives
// the bytes of the whole stream from p on, in either direction, including
// where the counter carries into higher bytes or wraps around.
TEST_P(Ctr_offset, StartPartWayIntoABlockEqualsTheWholeStreamSkipped) {
  const Bytes key = hex(key256);
  const Bytes base = hex(GetParam().counter);
  constexpr size_t total = 100;
  const Bytes stream = ctr_stream(key, base, total);
  Bytes data(total);
  for (size_t i = 0; i < total; ++i)
    data[i] = static_cast<uint8_t>(i * 7 + 3);

  for (uint32_t p = 0; p < total; ++p) {
    for (uint32_t dir : {QV_PF_CP_ENCRYPT, QV_PF_CP_DECRYPT}) {
      SCOPED_TRACE(testing::Message() << "position " << p << " dir " << dir);
      Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR);
      ASSERT_TRUE(ctx);
      Bytes ctr = counter_plus(base, p / 16);
      uint32_t len = static_cast<uint32_t>(total - p);
      qv_pf_cp_sc_params params{p % 16, len};
      ASSERT_EQ(qv_pf_cp_sc_start_params(ctx.get(), key.data(), 32, ctr.data(), 16, dir, &params),
                QV_PF_CP_OK);
      Bytes buf(data.begin() + p, data.end());
      uint32_t n = len;
      ASSERT_EQ(qv_pf_cp_sc_finish(ctx.get(), buf.data(), len, buf.data(), &n), QV_PF_CP_OK);
      ASSERT_EQ(n, len);
      for (size_t i = 0; i < len; ++i)
        ASSERT_EQ(buf[i], data[p + i] ^ stream[p + i]) << "byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counters, Ctr_offset,
                         testing::Values(Ctr_base{"file_nonce", "0102030405060708 00000000 00000000"},
                                         Ctr_base{"carry", "0102030405060708 00000000 fffffffe"},
                                         Ctr_base{"wrap", "ffffffffffffffff ffffffff fffffffe"}),
                         [](const auto &info) { return std::string(info.param.name); });

// CTR updates of any length continue one key stream.
TEST(Ctr, UpdatesOfOddLengthsContinueTheStream) {
  const Aes_case &c = aes_cases[4];  // ctr128
  const Bytes key = hex(c.key), ctr = hex(c.iv);
  Qv_ctx ctx = qv_open(QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(qv_pf_cp_sc_start(ctx.get(), key.data(), 16, ctr.data(), 16, QV_PF_CP_ENCRYPT), QV_PF_CP_OK);
  Bytes buf = hex(plain);
  size_t at = 0;
  for (uint32_t piece : {5u, 11u, 17u, 1u}) {
    uint32_t n = piece;
    ASSERT_EQ(qv_pf_cp_sc_update(ctx.get(), buf.data() + at, piece, buf.data() + at, &n), QV_PF_CP_OK);
    at += piece;
  }
  uint32_t rest = static_cast<uint32_t>(buf.size() - at);
  ASSERT_EQ(qv_pf_cp_sc_finish(ctx.get(), buf.data() + at, rest, buf.data() + at, &rest), QV_PF_CP_OK);
  EXPECT_EQ(buf, hex(c.cipher));
}

}  // namespace
