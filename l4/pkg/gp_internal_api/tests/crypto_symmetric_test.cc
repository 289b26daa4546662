// Digests, ciphers, MACs and authenticated encryption over the scripted
// utee calls: the partial-block buffer and the sizes each update asks for
// and produces, finals, tag rules and comparisons.
#include <cstring>
#include <vector>

#include "crypto_object_fakes.h"
#include "fakes.h"

namespace {

using gp_test::make_key;
using utee_scripted::script;

// The platform writes as many bytes as it is given.
uint32_t echo(utee_handle, const void *, size_t len, void *, uint64_t *dl) {
  *dl = len;
  // Only the length is answered and the output buffer stays untouched, so these tests check sizes
  // and not data.
  return TEE_SUCCESS;
}

class Crypto_sym : public gp_test::Gp_test {
 protected:
  void SetUp() override {
    Gp_test::SetUp();
    // The key script and the echo hooks are entries of the same script, so both are set after the
    // base set-up.
    gp_test::install_key_script();
    script().cipher_update = echo;
    script().cipher_final = echo;
    script().authenc_update_payload = echo;
  }
  // Returns an encrypting operation that has its key and IV and is ready for updates. max is the
  // total key size: for XTS, 256 means two keys of 128 bits.
  TEE_OperationHandle cipher(uint32_t alg, uint32_t max = 128) {
    TEE_OperationHandle op = nullptr;
    EXPECT_EQ(TEE_AllocateOperation(&op, alg, TEE_MODE_ENCRYPT, max), TEE_SUCCESS);
    if (alg == TEE_ALG_AES_XTS)
      EXPECT_EQ(TEE_SetOperationKey2(op, make_key(TEE_TYPE_AES, max / 2), make_key(TEE_TYPE_AES, max / 2)),
                TEE_SUCCESS);
    else
      EXPECT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, max)), TEE_SUCCESS);
    const uint8_t iv[16] = {};
    TEE_CipherInit(op, iv, sizeof iv);
    return op;
  }
  std::vector<uint8_t> src = std::vector<uint8_t>(256, 0x5a);
  std::vector<uint8_t> dst = std::vector<uint8_t>(256);
};

// CBC holds back a complete last block until further input shows that it is not the last, because
// the final call needs data to work on.
TEST_F(Crypto_sym, CbcKeepsAFullBlockUntilMoreDataArrives) {
  TEE_OperationHandle op = cipher(TEE_ALG_AES_CBC_NOPAD);
  struct Step {
    uint32_t len, produced;
  };
  // Held bytes go 5, then 5 + 11 = 16 with nothing written, then 16 + 20 = 36, of which 32 are
  // written and 4 stay.
  for (const Step s : {Step{5, 0}, Step{11, 0}, Step{20, 32}}) {
    uint32_t room = 256;
    ASSERT_EQ(TEE_CipherUpdate(op, src.data(), s.len, dst.data(), &room), TEE_SUCCESS);
    EXPECT_EQ(room, s.produced) << s.len;
  }
  TEE_FreeOperation(op);
  // the second call still asks for 16 bytes of room
  op = cipher(TEE_ALG_AES_CBC_NOPAD);
  uint32_t room = 256;
  ASSERT_EQ(TEE_CipherUpdate(op, src.data(), 5, dst.data(), &room), TEE_SUCCESS);
  // The room is judged by whole blocks, 5 + 11 = 16, although this step would write nothing. With
  // 15 the call is refused and reports 16.
  room = 15;
  EXPECT_EQ(TEE_CipherUpdate(op, src.data(), 11, dst.data(), &room), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(room, 16u);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, CbcFinalNeedsWholeBlocks) {
  TEE_OperationHandle op = cipher(TEE_ALG_AES_CBC_NOPAD);
  uint32_t room = 256;
  for (uint32_t len : {5u, 11u, 20u}) {
    room = 256;
    ASSERT_EQ(TEE_CipherUpdate(op, src.data(), len, dst.data(), &room), TEE_SUCCESS);
  }
  room = 256;
  // The updates took 36 bytes and wrote 32, so 4 are held; 12 more make exactly one block.
  ASSERT_EQ(TEE_CipherDoFinal(op, src.data(), 12, dst.data(), &room), TEE_SUCCESS);
  EXPECT_EQ(room, 16u);
  EXPECT_EQ(utee_scripted::last("cipher_final").args[2], 16u);  // the buffered block goes to the final call
  TEE_FreeOperation(op);

  op = cipher(TEE_ALG_AES_CBC_NOPAD);
  for (uint32_t len : {5u, 11u, 20u}) {
    room = 256;
    ASSERT_EQ(TEE_CipherUpdate(op, src.data(), len, dst.data(), &room), TEE_SUCCESS);
  }
  room = 256;
  // Here 4 held and 4 new bytes make 8, which is no whole block, and CBC without padding cannot
  // finish on that.
  EXPECT_PANIC(TEE_CipherDoFinal(op, src.data(), 4, dst.data(), &room), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
}

// What each update of the two-block modes asks for equals what it writes.
TEST_F(Crypto_sym, TwoBlockModesAskForExactlyWhatTheyProduce) {
  struct Case {
    uint32_t alg;
    std::vector<uint32_t> updates;
    std::vector<uint32_t> produced;
  };
  // CTS keeps between 17 and 32 bytes once it has that many: 33 gives 16 out and 17 held. XTS
  // depends on how the input is cut: 48 at once leaves 16, but 32 at once all wait. One more byte
  // makes 33, so 16 go out and 17 stay, and 15 more bring the held bytes back to 32.
  const Case cases[] = {
      {TEE_ALG_AES_CTS, {48}, {16}},               // keeps 32
      {TEE_ALG_AES_CTS, {33}, {16}},               // the plain rounding would promise 0
      {TEE_ALG_AES_CTS, {47, 1, 1}, {16, 0, 16}},  // 31 held, then 32, then a block moves on
      {TEE_ALG_AES_XTS, {48}, {32}},               // keeps 16
      {TEE_ALG_AES_XTS, {32, 1, 15}, {0, 16, 0}},
      {TEE_ALG_AES_CTS, {5, 11, 20, 1}, {0, 0, 16, 0}},  // 20 fills two blocks, 21 wait
  };
  for (const auto &c : cases) {
    TEE_OperationHandle op = cipher(c.alg, c.alg == TEE_ALG_AES_XTS ? 256 : 128);
    for (size_t i = 0; i < c.updates.size(); ++i) {
      // Starting with no room turns the first call into a question about the size.
      uint32_t room = 0;
      const TEE_Result asked = TEE_CipherUpdate(op, src.data(), c.updates[i], dst.data(), &room);
      // With nothing to write, the first call has already taken the input, so repeating it would
      // feed the same bytes twice.
      if (c.produced[i] == 0) {
        EXPECT_EQ(asked, TEE_SUCCESS);
      } else {
        EXPECT_EQ(asked, TEE_ERROR_SHORT_BUFFER);
        EXPECT_EQ(room, c.produced[i]) << std::hex << c.alg << " step " << i;
        // The room is now exactly what was asked for, and the input is the same. Success with the
        // same count shows that the refused call consumed nothing.
        ASSERT_EQ(TEE_CipherUpdate(op, src.data(), c.updates[i], dst.data(), &room), TEE_SUCCESS);
        EXPECT_EQ(room, c.produced[i]) << std::hex << c.alg << " step " << i;
      }
    }
    TEE_FreeOperation(op);
  }
}

TEST_F(Crypto_sym, CtsFinalPassesTheLastTwoBlocks) {
  TEE_OperationHandle op = cipher(TEE_ALG_AES_CTS);
  uint32_t room = 256;
  ASSERT_EQ(TEE_CipherUpdate(op, src.data(), 48, dst.data(), &room), TEE_SUCCESS);
  room = 256;
  // After 48 bytes 16 were written and 32 are held. With 7 more, 39 bytes remain: 16 go through an
  // update and 23 to the final call, one full block and a partial one.
  ASSERT_EQ(TEE_CipherDoFinal(op, src.data(), 7, dst.data(), &room), TEE_SUCCESS);
  EXPECT_EQ(room, 39u);
  EXPECT_EQ(utee_scripted::last("cipher_final").args[2], 23u);  // 16 more went through an update
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, StreamModesPassThrough) {
  TEE_OperationHandle op = cipher(TEE_ALG_AES_CTR);
  uint32_t room = 7;
  ASSERT_EQ(TEE_CipherUpdate(op, src.data(), 7, dst.data(), &room), TEE_SUCCESS);
  EXPECT_EQ(room, 7u);
  room = 0;
  // A null pointer is fine with length 0, but with a length of 3, as below, it ends the TA.
  ASSERT_EQ(TEE_CipherUpdate(op, nullptr, 0, nullptr, &room), TEE_SUCCESS);
  EXPECT_EQ(utee_scripted::count("cipher_update"), 1u);  // nothing to do for 0 bytes
  room = 256;
  EXPECT_PANIC(TEE_CipherUpdate(op, nullptr, 3, dst.data(), &room), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, DigestFinalStartsOverAndShortBuffersComeBack) {
  // Behaves like a real SHA-256 final: too little room is answered with the 32 bytes needed and no
  // digest.
  script().hash_final = [](utee_handle, const void *, size_t, void *h, uint64_t *hl) {
    if (*hl < 32) {
      *hl = 32;
      return uint32_t(TEE_ERROR_SHORT_BUFFER);
    }
    std::memset(h, 0xab, 32);
    *hl = 32;
    return uint32_t(TEE_SUCCESS);
  };
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  TEE_DigestUpdate(op, "abc", 3);
  uint8_t h[32];
  uint32_t len = 20;
  // A short buffer must leave the digest running, since the second attempt succeeds without
  // hashing the data again.
  EXPECT_EQ(TEE_DigestDoFinal(op, nullptr, 0, h, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 32u);
  // Allocation already counted one hash_init, so the restart is measured as a difference.
  const size_t inits = utee_scripted::count("hash_init");
  len = 32;
  ASSERT_EQ(TEE_DigestDoFinal(op, nullptr, 0, h, &len), TEE_SUCCESS);
  EXPECT_EQ(utee_scripted::count("hash_init"), inits + 1);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  EXPECT_TRUE(info.handleState & TEE_HANDLE_FLAG_INITIALIZED);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, MacCompareNeedsTheSameLengthAndBytes) {
  // The computed MAC is 32 bytes of 0x11 whatever the message, so the results below depend only on
  // the length and bytes of the MAC passed in.
  script().hash_final = [](utee_handle, const void *, size_t, void *h, uint64_t *hl) {
    std::memset(h, 0x11, 32);
    *hl = 32;
    return uint32_t(TEE_SUCCESS);
  };
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_HMAC_SHA256, 256)), TEE_SUCCESS);
  uint8_t mac[32];
  std::memset(mac, 0x11, sizeof mac);
  TEE_MACInit(op, nullptr, 0);
  // All 31 bytes match, yet the length differs from 32, so the comparison must fail.
  EXPECT_EQ(TEE_MACCompareFinal(op, "m", 1, mac, 31), TEE_ERROR_MAC_INVALID);
  // A comparison ends the MAC even when it fails, so each attempt begins with an init.
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, "m", 1, mac, 32), TEE_SUCCESS);
  TEE_MACInit(op, nullptr, 0);
  // Changing only the last byte shows that the comparison covers the whole length.
  mac[31] ^= 1;
  EXPECT_EQ(TEE_MACCompareFinal(op, "m", 1, mac, 32), TEE_ERROR_MAC_INVALID);
  // after a final the MAC needs init again
  EXPECT_PANIC(TEE_MACUpdate(op, "m", 1), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, AeTagRulesAndTheTagLengthOfDecryption) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, TEE_MODE_DECRYPT, 128), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, 128)), TEE_SUCCESS);
  const uint8_t nonce[12] = {};
  // GCM takes tags of 96 to 128 bits in steps of 8: 64 is too short and 100 is no multiple of 8.
  // Both are refused before the platform is called.
  EXPECT_EQ(TEE_AEInit(op, nonce, 12, 64, 0, 0), TEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TEE_AEInit(op, nonce, 12, 100, 0, 0), TEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(utee_scripted::count("authenc_init"), 0u);
  ASSERT_EQ(TEE_AEInit(op, nonce, 12, 120, 0, 0), TEE_SUCCESS);
  EXPECT_EQ(utee_scripted::last("authenc_init").args[3], 15u);  // the tag length in bytes
  uint8_t tag[16] = {};
  uint32_t len = 256;
  // The tag passed has 16 bytes where init set 120 / 8 = 15; that mismatch counts as a MAC
  // failure.
  EXPECT_EQ(TEE_AEDecryptFinal(op, src.data(), 10, dst.data(), &len, tag, 16), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  // a MAC failure of the platform comes back as it is
  script().authenc_dec_final = [](utee_handle, const void *, size_t, void *, uint64_t *dl, const void *,
                                  size_t) {
    *dl = 0;
    return uint32_t(TEE_ERROR_MAC_INVALID);
  };
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, TEE_MODE_DECRYPT, 128), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, 128)), TEE_SUCCESS);
  // With 128 bits the 16-byte tag fits, so the failure below comes from the scripted call.
  ASSERT_EQ(TEE_AEInit(op, nonce, 12, 128, 0, 0), TEE_SUCCESS);
  len = 256;
  EXPECT_EQ(TEE_AEDecryptFinal(op, src.data(), 10, dst.data(), &len, tag, 16), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_sym, AeEncryptFinalRaisesBothSizes) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_CCM, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, 128)), TEE_SUCCESS);
  const uint8_t nonce[12] = {};
  // Declares a payload of 40 bytes, which the update and the final below supply as 20 + 20.
  ASSERT_EQ(TEE_AEInit(op, nonce, 12, 128, 0, 40), TEE_SUCCESS);
  uint32_t len = 256;
  ASSERT_EQ(TEE_AEUpdate(op, src.data(), 20, dst.data(), &len), TEE_SUCCESS);
  EXPECT_EQ(len, 16u);  // CCM passes whole blocks; 4 bytes wait
  uint8_t tag[16];
  uint32_t tlen = 8;
  // The final owes 4 held + 20 new = 24 bytes and a tag of 16. Both sizes are too small, and one
  // call must correct both, so that the caller need not retry twice.
  len = 23;
  EXPECT_EQ(TEE_AEEncryptFinal(op, src.data(), 20, dst.data(), &len, tag, &tlen), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(tlen, 16u);
  // Now the output fits and only the tag is one byte short, which is enough to refuse the call.
  tlen = 15;
  len = 24;
  EXPECT_EQ(TEE_AEEncryptFinal(op, src.data(), 20, dst.data(), &len, tag, &tlen), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(tlen, 16u);
  // Answering with the length received keeps the total at 24 however the library splits the bytes
  // between an update and the final.
  script().authenc_enc_final = [](utee_handle, const void *, size_t l, void *, uint64_t *dl, void *,
                                  uint64_t *tl) {
    *dl = l;
    *tl = 16;
    return uint32_t(TEE_SUCCESS);
  };
  // The same 20 bytes succeed after two refusals, so neither of those consumed input.
  ASSERT_EQ(TEE_AEEncryptFinal(op, src.data(), 20, dst.data(), &len, tag, &tlen), TEE_SUCCESS);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(tlen, 16u);
  TEE_FreeOperation(op);
}

}  // namespace
