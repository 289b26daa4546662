// Operation handles: the accepted algorithms and key sizes, the handle
// states, keys, information, copies and the algorithm query, over the
// scripted utee calls.
#include <cstring>

#include "crypto_object_fakes.h"
#include "fakes.h"
#include "tee_crypto_operation.h"

namespace {

using gp_test::fake_keys;
using gp_test::make_key;
using utee_scripted::script;

class Crypto_op : public gp_test::Gp_test {
 protected:
  void SetUp() override {
    // The base set-up goes first, because install_key_script() fills in entries of the script and
    // has to come after a reset of it.
    Gp_test::SetUp();
    gp_test::install_key_script();
  }
};

TEST_F(Crypto_op, AllocationChecksTheTableAndTheKeySizeRules) {
  struct Case {
    uint32_t alg, mode, max;
    TEE_Result want;
  };
  // Several rows sit on either side of a limit. DSA with SHA-1 refuses 544, which is no multiple
  // of 64, and takes 576, which is 9 * 64. At 3072 bits DSA is accepted with SHA-256 but not with
  // SHA-224. SM2 key exchange wants 512, not the 256 that SM2 encryption uses. The remaining
  // refusals pair an algorithm with a mode it does not have, or name an MD5SHA1 algorithm.
  const Case cases[] = {
      {TEE_ALG_ECDSA_P256, TEE_MODE_SIGN, 384, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_ECDSA_P256, TEE_MODE_SIGN, 256, TEE_SUCCESS},
      {TEE_ALG_DSA_SHA1, TEE_MODE_SIGN, 544, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_DSA_SHA1, TEE_MODE_SIGN, 576, TEE_SUCCESS},
      {TEE_ALG_DSA_SHA256, TEE_MODE_VERIFY, 3072, TEE_SUCCESS},
      {TEE_ALG_DSA_SHA224, TEE_MODE_VERIFY, 3072, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_ECDH_P521, TEE_MODE_DERIVE, 521, TEE_SUCCESS},
      {TEE_ALG_SM2_KEP, TEE_MODE_DERIVE, 256, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_SM2_KEP, TEE_MODE_DERIVE, 512, TEE_SUCCESS},
      {TEE_ALG_AES_CBC_NOPAD, TEE_MODE_MAC, 128, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_SHA256, TEE_MODE_ENCRYPT, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_MD5SHA1, TEE_MODE_DIGEST, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_RSASSA_PKCS1_V1_5_MD5SHA1, TEE_MODE_SIGN, 2048, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_HKDF_SHA256_DERIVE_KEY, TEE_MODE_DERIVE, 512, TEE_SUCCESS},
  };
  for (const auto &c : cases) {
    // Starts as null so that a refused row, which yields no handle, skips the free below.
    TEE_OperationHandle op = nullptr;
    EXPECT_EQ(TEE_AllocateOperation(&op, c.alg, c.mode, c.max), c.want) << std::hex << c.alg;
    if (op) TEE_FreeOperation(op);
  }
  // A null result pointer is a programming error and ends the TA, unlike an unsupported algorithm,
  // which is returned.
  EXPECT_PANIC(TEE_AllocateOperation(nullptr, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Crypto_op, DigestHandleIsKeySetAndInitialized) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  // 0x60000 is 0x40000 (key set) plus 0x20000 (initialized). A digest takes no key, so its handle
  // reports both from the moment it is allocated.
  EXPECT_EQ(info.handleState, 0x60000u);
  EXPECT_EQ(info.operationClass, TEE_OPERATION_DIGEST);
  // Allocation itself starts the hash, so callers can go straight to TEE_DigestUpdate().
  EXPECT_EQ(utee_scripted::count("hash_init"), 1u);
  EXPECT_EQ(utee_scripted::count("cryp_obj_alloc"), 0u);  // no key objects
  TEE_FreeOperation(op);
  EXPECT_EQ(utee_scripted::count("cryp_state_free"), 1u);
}

TEST_F(Crypto_op, KeyObjectsOfTheRightTypeAndSize) {
  struct Case {
    uint32_t alg, mode, max, type;
  };
  // The mode decides between the two halves of an asymmetric key: verify and encrypt expect the
  // public key type, sign, decrypt and derive the key pair. For symmetric algorithms the type
  // follows from the algorithm alone.
  const Case cases[] = {
      {TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 256, TEE_TYPE_AES},
      {TEE_ALG_HMAC_SM3, TEE_MODE_MAC, 512, TEE_TYPE_HMAC_SM3},
      {TEE_ALG_DES3_CBC_MAC_PKCS5, TEE_MODE_MAC, 192, TEE_TYPE_DES3},
      {TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256, TEE_MODE_SIGN, 2048, TEE_TYPE_RSA_KEYPAIR},
      {TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256, TEE_MODE_VERIFY, 2048, TEE_TYPE_RSA_PUBLIC_KEY},
      {TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_MODE_ENCRYPT, 2048, TEE_TYPE_RSA_PUBLIC_KEY},
      {TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_MODE_DECRYPT, 2048, TEE_TYPE_RSA_KEYPAIR},
      {TEE_ALG_SM2_PKE, TEE_MODE_ENCRYPT, 256, TEE_TYPE_SM2_PKE_PUBLIC_KEY},
      {TEE_ALG_SM2_KEP, TEE_MODE_DERIVE, 512, TEE_TYPE_SM2_KEP_KEYPAIR},
      {TEE_ALG_ECDH_P256, TEE_MODE_DERIVE, 256, TEE_TYPE_ECDH_KEYPAIR},
      {TEE_ALG_DH_DERIVE_SHARED_SECRET, TEE_MODE_DERIVE, 2048, TEE_TYPE_DH_KEYPAIR},
      {TEE_ALG_HKDF_SHA256_DERIVE_KEY, TEE_MODE_DERIVE, 512, TEE_TYPE_HKDF_IKM},
  };
  for (const auto &c : cases) {
    // Closed keys stay in the table, so it is emptied for each row; otherwise the size check would
    // fail on the second row and begin() might name an older key.
    gp_test::install_key_script();
    TEE_OperationHandle op;
    ASSERT_EQ(TEE_AllocateOperation(&op, c.alg, c.mode, c.max), TEE_SUCCESS) << std::hex << c.alg;
    ASSERT_EQ(fake_keys().size(), 1u);
    EXPECT_EQ(fake_keys().begin()->second.type, c.type) << std::hex << c.alg;
    EXPECT_EQ(fake_keys().begin()->second.max_size, c.max);
    TEE_FreeOperation(op);
  }
  // XTS: two keys of half the size, and the state refers to both
  gp_test::install_key_script();
  TEE_OperationHandle xts;
  ASSERT_EQ(TEE_AllocateOperation(&xts, TEE_ALG_AES_XTS, TEE_MODE_DECRYPT, 512), TEE_SUCCESS);
  ASSERT_EQ(fake_keys().size(), 2u);
  // The 512 bits requested are the total for both keys, so each object gets 512 / 2 = 256.
  for (const auto &k : fake_keys())
    EXPECT_EQ(k.second.max_size, 256u);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(xts, &info);
  // The comparison is for equality, so it also proves that neither the key-set nor the initialized
  // flag is present yet.
  EXPECT_EQ(info.handleState, TEE_HANDLE_FLAG_EXPECT_TWO_KEYS);
  // Argument 3 is the second key handle, after algorithm, mode and first key.
  EXPECT_NE(utee_scripted::last("cryp_state_alloc").args[3], 0u);
  TEE_FreeOperation(xts);
}

TEST_F(Crypto_op, AStateTheCallsRefuseFreesTheKeyObjects) {
  // The key objects are allocated before the state, so a refusal at this point must undo them. XTS
  // is used because it has two to close.
  script().cryp_state_alloc = [](uint32_t, uint32_t, utee_handle, utee_handle, utee_handle *) {
    return uint32_t(TEE_ERROR_NOT_SUPPORTED);
  };
  TEE_OperationHandle op = nullptr;
  EXPECT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_XTS, TEE_MODE_ENCRYPT, 256), TEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(op, nullptr);
  for (const auto &k : fake_keys())
    EXPECT_TRUE(k.second.closed);
  // TEE_ERROR_GENERIC, unlike TEE_ERROR_NOT_SUPPORTED, does not go back to the caller but ends the
  // TA.
  script().cryp_state_alloc = [](uint32_t, uint32_t, utee_handle, utee_handle, utee_handle *) {
    return uint32_t(TEE_ERROR_GENERIC);
  };
  EXPECT_PANIC(TEE_AllocateOperation(&op, TEE_ALG_SHA1, TEE_MODE_DIGEST, 0), TEE_ERROR_GENERIC);
}

TEST_F(Crypto_op, SetKeyChecksUsageAndSizeAndANullKeyClears) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 256), TEE_SUCCESS);
  // The key is smaller than the operation's maximum of 256, which is allowed; keySize then reports
  // the real 128, not the maximum.
  TEE_ObjectHandle key = make_key(TEE_TYPE_AES, 128);
  ASSERT_EQ(TEE_SetOperationKey(op, key), TEE_SUCCESS);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  EXPECT_EQ(info.keySize, 128u);
  EXPECT_TRUE(info.handleState & TEE_HANDLE_FLAG_KEY_SET);
  // A null key is a valid request to clear the operation, not misuse.
  EXPECT_EQ(TEE_SetOperationKey(op, TEE_HANDLE_NULL), TEE_SUCCESS);
  TEE_GetOperationInfo(op, &info);
  EXPECT_FALSE(info.handleState & TEE_HANDLE_FLAG_KEY_SET);
  // a key without the encrypt usage, a key above maxKeySize
  EXPECT_PANIC(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, 128, TEE_USAGE_DECRYPT)),
               TEE_ERROR_BAD_PARAMETERS);
  EXPECT_PANIC(TEE_SetOperationKey(op, make_key(TEE_TYPE_AES, 512)), TEE_ERROR_BAD_PARAMETERS);
  // corrupt keys come back
  TEE_ObjectHandle corrupt = make_key(TEE_TYPE_AES, 128);
  // Makes the information query fail for this key alone. A corrupt object is a condition of the
  // storage and not a mistake of the TA, so it is returned instead of ending it.
  fake_keys()[corrupt].info_result = TEE_ERROR_CORRUPT_OBJECT;
  EXPECT_EQ(TEE_SetOperationKey(op, corrupt), TEE_ERROR_CORRUPT_OBJECT);
  // SetOperationKey2 is for two-key operations
  EXPECT_PANIC(TEE_SetOperationKey2(op, key, key), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_op, SetKey2WantsBothKeysOrNeither) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_XTS, TEE_MODE_ENCRYPT, 512), TEE_SUCCESS);
  // An operation of 512 bits takes two keys of 256.
  TEE_ObjectHandle a = make_key(TEE_TYPE_AES, 256), b = make_key(TEE_TYPE_AES, 256);
  EXPECT_PANIC(TEE_SetOperationKey2(op, a, TEE_HANDLE_NULL), TEE_ERROR_BAD_PARAMETERS);
  // Each key would be acceptable by size alone, but the two must be equally long: 256 against 128
  // ends the TA.
  EXPECT_PANIC(TEE_SetOperationKey2(op, a, make_key(TEE_TYPE_AES, 128)), TEE_ERROR_BAD_PARAMETERS);
  // A two-key operation does not accept the single-key call, just as a one-key operation refuses
  // TEE_SetOperationKey2().
  EXPECT_PANIC(TEE_SetOperationKey(op, a), TEE_ERROR_BAD_PARAMETERS);
  TEE_ObjectHandle corrupt = make_key(TEE_TYPE_AES, 256);
  fake_keys()[corrupt].info_result = TEE_ERROR_CORRUPT_OBJECT;
  // The same failure has a separate code when it concerns the second key, so the caller can tell
  // which object to deal with.
  EXPECT_EQ(TEE_SetOperationKey2(op, a, corrupt), TEE_ERROR_CORRUPT_OBJECT_2);
  fake_keys()[corrupt].info_result = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  EXPECT_EQ(TEE_SetOperationKey2(op, a, corrupt), TEE_ERROR_STORAGE_NOT_AVAILABLE_2);
  EXPECT_EQ(TEE_SetOperationKey2(op, a, b), TEE_SUCCESS);
  // Two null handles clear both keys; one null handle, as above, is misuse.
  EXPECT_EQ(TEE_SetOperationKey2(op, TEE_HANDLE_NULL, TEE_HANDLE_NULL), TEE_SUCCESS);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_op, InfoMultipleListsTheKeys) {
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_XTS, TEE_MODE_ENCRYPT, 512), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey2(op, make_key(TEE_TYPE_AES, 256), make_key(TEE_TYPE_AES, 256)), TEE_SUCCESS);
  // The bytes are used as a structure followed by its key entries, hence the explicit alignment
  // and the room for exactly two entries.
  alignas(8) uint8_t buf[sizeof(TEE_OperationInfoMultiple) + 2 * sizeof(TEE_OperationInfoKey)];
  auto *info = reinterpret_cast<TEE_OperationInfoMultiple *>(buf);
  // Room for one entry while the operation has two keys: the call reports a short buffer.
  uint32_t size = sizeof(TEE_OperationInfoMultiple) + sizeof(TEE_OperationInfoKey);
  EXPECT_EQ(TEE_GetOperationInfoMultiple(op, info, &size), TEE_ERROR_SHORT_BUFFER);
  size = sizeof buf;
  ASSERT_EQ(TEE_GetOperationInfoMultiple(op, info, &size), TEE_SUCCESS);
  EXPECT_EQ(info->numberOfKeys, 2u);
  EXPECT_EQ(info->keyInformation[0].keySize, 256u);
  // The required usage follows from the operation's mode and is given for the second key as well.
  EXPECT_EQ(info->keyInformation[1].requiredKeyUsage, TEE_USAGE_ENCRYPT);
  EXPECT_EQ(info->algorithm, TEE_ALG_AES_XTS);
  // A size with room for more entries than there are keys is refused too. The number also exceeds
  // buf, so the call must end before it writes a third entry.
  uint32_t three = sizeof(TEE_OperationInfoMultiple) + 3 * sizeof(TEE_OperationInfoKey);
  EXPECT_PANIC(TEE_GetOperationInfoMultiple(op, info, &three), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
}

TEST_F(Crypto_op, CopyTakesTheKeysStateAndBufferedBytes) {
  script().cipher_update = [](utee_handle, const void *, size_t len, void *, uint64_t *dl) {
    *dl = len;
    return uint32_t(TEE_SUCCESS);
  };
  TEE_OperationHandle src, dst;
  ASSERT_EQ(TEE_AllocateOperation(&src, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  ASSERT_EQ(TEE_AllocateOperation(&dst, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(src, make_key(TEE_TYPE_AES, 128)), TEE_SUCCESS);
  const uint8_t iv[16] = {};
  TEE_CipherInit(src, iv, sizeof iv);
  uint8_t in[5] = {1, 2, 3, 4, 5}, out[32];
  uint32_t len = sizeof out;
  // Five bytes are less than a block, so they wait in the operation's buffer and give the copy
  // something to carry over.
  ASSERT_EQ(TEE_CipherUpdate(src, in, 5, out, &len), TEE_SUCCESS);
  TEE_CopyOperation(dst, src);
  EXPECT_EQ(dst->buffered, 5u);
  EXPECT_EQ(std::memcmp(dst->buffer, in, 5), 0);
  EXPECT_EQ(dst->operation_state, TEE_OPERATION_STATE_ACTIVE);
  // The copy has a key object of its own, filled from the source's key, so freeing one operation
  // leaves the other's key alone.
  EXPECT_EQ(fake_keys()[dst->key1].copied_from, src->key1);
  EXPECT_EQ(utee_scripted::count("cryp_state_copy"), 1u);
  TEE_OperationHandle other;
  // Mode and key size match the source, so the algorithm is what makes this copy fail.
  ASSERT_EQ(TEE_AllocateOperation(&other, TEE_ALG_AES_ECB_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  EXPECT_PANIC(TEE_CopyOperation(other, src), TEE_ERROR_BAD_PARAMETERS);
  for (TEE_OperationHandle h : {src, dst, other})
    TEE_FreeOperation(h);
}

TEST_F(Crypto_op, AlgorithmQuery) {
  struct Case {
    uint32_t alg, element;
    TEE_Result want;
  };
  // The element is a curve for elliptic-curve algorithms and must match the algorithm: 3 is P-256
  // and 5 is P-521. Others take 0, so AES-XTS with 1 is refused. The answers do not mirror
  // TEE_AllocateOperation(): the MD5SHA1 algorithms are reported as supported here though
  // allocation refuses them, and HKDF is the other way round. Neither function can therefore be
  // derived from the other.
  const Case cases[] = {
      {TEE_ALG_RSAES_PKCS1_V1_5, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_ECDSA_P256, 3, TEE_SUCCESS},
      {TEE_ALG_ECDSA_P256, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_ECDH_P521, 5, TEE_SUCCESS},
      {TEE_ALG_SM2_PKE, TEE_ECC_CURVE_SM2, TEE_SUCCESS},
      {TEE_ALG_SM2_DSA_SM3, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_MD5SHA1, 0, TEE_SUCCESS},
      {TEE_ALG_RSASSA_PKCS1_V1_5_MD5SHA1, 0, TEE_SUCCESS},
      {TEE_ALG_DH_DERIVE_SHARED_SECRET, 0, TEE_SUCCESS},
      {TEE_ALG_HKDF_SHA256_DERIVE_KEY, 0, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_AES_XTS, 0, TEE_SUCCESS},
      {TEE_ALG_AES_XTS, 1, TEE_ERROR_NOT_SUPPORTED},
      {TEE_ALG_SM3, 0, TEE_SUCCESS},
      {TEE_ALG_DSA_SHA256, 0, TEE_SUCCESS},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TEE_IsAlgorithmSupported(c.alg, c.element), c.want) << std::hex << c.alg;
}

TEST_F(Crypto_op, RandIsNeverNegative) {
  // With all bits set, an unmasked int would be -1; the expected 0x7FFFFFFF shows that only the
  // sign bit is dropped.
  script().cryp_random_number_generate = [](void *b, size_t n) {
    std::memset(b, 0xff, n);
    return uint32_t(TEE_SUCCESS);
  };
  EXPECT_EQ(rand(), 0x7FFFFFFF);
}

TEST_F(Crypto_op, NullHandlesAndMisuseEndTheTa) {
  EXPECT_PANIC(TEE_FreeOperation(nullptr), TEE_ERROR_BAD_PARAMETERS);
  TEE_OperationInfo info;
  EXPECT_PANIC(TEE_GetOperationInfo(nullptr, &info), TEE_ERROR_BAD_PARAMETERS);
  TEE_OperationHandle op;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  // Nothing has been set on the operation yet, so each call below meets a different missing step
  // or a wrong class.
  EXPECT_PANIC(TEE_ResetOperation(op), TEE_ERROR_BAD_PARAMETERS);  // no key set
  const uint8_t iv[16] = {};
  EXPECT_PANIC(TEE_CipherInit(op, iv, 16), TEE_ERROR_BAD_PARAMETERS);  // no key set
  uint8_t buf[16];
  uint32_t len = sizeof buf;
  EXPECT_PANIC(TEE_CipherUpdate(op, buf, 16, buf, &len), TEE_ERROR_BAD_PARAMETERS);  // not initialized
  EXPECT_PANIC(TEE_DigestUpdate(op, buf, 16), TEE_ERROR_BAD_PARAMETERS);             // wrong class
  EXPECT_PANIC(TEE_MACInit(op, nullptr, 0), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, TEE_MODE_VERIFY, 2048), TEE_SUCCESS);
  // The key is set so that the panic below does not come from a missing one.
  ASSERT_EQ(TEE_SetOperationKey(op, make_key(TEE_TYPE_RSA_PUBLIC_KEY, 2048)), TEE_SUCCESS);
  EXPECT_PANIC(TEE_AsymmetricSignDigest(op, nullptr, 0, buf, 16, buf, &len),
               TEE_ERROR_BAD_PARAMETERS);  // mode
  TEE_FreeOperation(op);
}

}  // namespace
