// Operation handles: allocation by the table of accepted algorithms, keys,
// information, reset, copy and the algorithm query.
#include <cstdlib>
#include <cstring>

#include "tee_crypto_operation.h"

namespace gp::crypto {
namespace {

// What allocation needs to know of an algorithm in a mode.
struct Entry {
  // lookup writes only the fields in which an algorithm differs, so the defaults here describe an
  // unbuffered operation with one key slot or none.
  uint32_t cls = 0;
  // Usage bits a key must carry, all of them, before it can be set on the operation.
  uint32_t usage = 0;
  uint32_t key_type = 0;  // 0: no key (digests)
  // Bytes per block; 1 means that input is passed on without being held back. Digests and MACs
  // keep this default whatever their real block size is.
  size_t block = 1;
  bool buffered = false;
  bool two_block = false;
  // The operation takes two keys of equal size, and maxKeySize then covers both together.
  bool two_keys = false;
};

bool in(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (v == x) return true;
  return false;
}

// Maps a mode to the usage bit its key needs. The default of 0 serves the digest mode, which has
// no key to check.
uint32_t usage_of_mode(uint32_t mode) {
  switch (mode) {
    case TEE_MODE_ENCRYPT:
      return TEE_USAGE_ENCRYPT;
    case TEE_MODE_DECRYPT:
      return TEE_USAGE_DECRYPT;
    case TEE_MODE_SIGN:
      return TEE_USAGE_SIGN;
    case TEE_MODE_VERIFY:
      return TEE_USAGE_VERIFY;
    case TEE_MODE_MAC:
      return TEE_USAGE_MAC;
    case TEE_MODE_DERIVE:
      return TEE_USAGE_DERIVE;
    default:
      return 0;
  }
}

// Key-size rules of the algorithms that have them (bits); true for "any".
bool key_size_ok(uint32_t alg, uint32_t bits) {
  switch (alg) {
    case TEE_ALG_DSA_SHA1:
      // From 512 to 1024 in steps of 64: 576 passes, 600 does not.
      return bits >= 512 && bits <= 1024 && bits % 64 == 0;
    case TEE_ALG_DSA_SHA224:
      return bits == 2048;
    case TEE_ALG_DSA_SHA256:
      return bits == 2048 || bits == 3072;
    case TEE_ALG_ECDSA_P192:
    case TEE_ALG_ECDH_P192:
      return bits == 192;
    case TEE_ALG_ECDSA_P224:
    case TEE_ALG_ECDH_P224:
      return bits == 224;
    case TEE_ALG_ECDSA_P256:
    case TEE_ALG_ECDH_P256:
      return bits == 256;
    case TEE_ALG_ECDSA_P384:
    case TEE_ALG_ECDH_P384:
      return bits == 384;
    case TEE_ALG_ECDSA_P521:
    case TEE_ALG_ECDH_P521:
      return bits == 521;
    case TEE_ALG_SM2_DSA_SM3:
    case TEE_ALG_SM2_PKE:
      return bits == 256;
    case TEE_ALG_SM2_KEP:
      return bits == 512;
    // Sizes of other algorithms are not judged here; where a key object is needed, its allocation
    // can still refuse the size.
    default:
      return true;
  }
}

// A range test: it accepts each number between the two ends, so it relies on the digest
// identifiers being consecutive. is_hmac works the same way.
bool is_digest(uint32_t alg) {
  return alg >= TEE_ALG_MD5 && alg <= TEE_ALG_SM3;
}
bool is_hmac(uint32_t alg) {
  return alg >= TEE_ALG_HMAC_MD5 && alg <= TEE_ALG_HMAC_SM3;
}

// The PKCS1 v1.5 identifiers differ only in bits 12 to 15, which the mask removes: 0x70004830
// becomes 0x70000830. The range bounds those four bits, and the PSS variants are listed singly.
bool is_rsassa(uint32_t alg) {
  return (alg >= TEE_ALG_RSASSA_PKCS1_V1_5_MD5 && alg <= TEE_ALG_RSASSA_PKCS1_V1_5_SHA512 &&
          (alg & 0xFFFF0FFFu) == 0x70000830u) ||
         in(alg, {TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1, TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA224,
                  TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256, TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA384,
                  TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA512});
}

bool is_oaep(uint32_t alg) {
  return in(alg, {TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA224,
                  TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA384,
                  TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA512});
}

bool is_ecdsa(uint32_t alg) {
  // Bits 12 to 15 hold the curve number, which must be 1 to 5. The subtraction is unsigned, so 0
  // wraps to a huge value and fails the same test that rejects 6.
  return (alg & 0xFFFF0FFFu) == 0x70000041u && ((alg >> 12) & 0xF) - 1 < 5;
}
bool is_ecdh(uint32_t alg) {
  return (alg & 0xFFFF0FFFu) == 0x80000042u && ((alg >> 12) & 0xF) - 1 < 5;
}
bool is_dsa(uint32_t alg) {
  return in(alg, {TEE_ALG_DSA_SHA1, TEE_ALG_DSA_SHA224, TEE_ALG_DSA_SHA256});
}

// d is the digit in bits 12 to 15. The C0 family allows 1 to 6, the C1 family 2 to 6, and C2 has a
// single accepted identifier: 0x800040C0 gives d = 4 and passes.
bool is_kdf(uint32_t alg) {
  const uint32_t d = (alg >> 12) & 0xF;
  if ((alg & 0xFFFF0FFFu) == 0x800000C0u) return d >= 1 && d <= 6;
  if ((alg & 0xFFFF0FFFu) == 0x800000C1u) return d >= 2 && d <= 6;
  return alg == 0x800020C2u;
}

// CCM and GCM are left out; callers that want them test for them separately.
bool is_cipher(uint32_t alg) {
  return in(alg, {TEE_ALG_AES_ECB_NOPAD, TEE_ALG_AES_CBC_NOPAD, TEE_ALG_AES_CTR, TEE_ALG_AES_CTS,
                  TEE_ALG_AES_XTS, TEE_ALG_DES_ECB_NOPAD, TEE_ALG_DES_CBC_NOPAD, TEE_ALG_DES3_ECB_NOPAD,
                  TEE_ALG_DES3_CBC_NOPAD, TEE_ALG_SM4_ECB_NOPAD, TEE_ALG_SM4_CBC_NOPAD, TEE_ALG_SM4_CTR});
}

bool is_block_mac(uint32_t alg) {
  return in(
      alg, {TEE_ALG_AES_CBC_MAC_NOPAD, TEE_ALG_AES_CBC_MAC_PKCS5, TEE_ALG_AES_CMAC, TEE_ALG_DES_CBC_MAC_NOPAD,
            TEE_ALG_DES_CBC_MAC_PKCS5, TEE_ALG_DES3_CBC_MAC_NOPAD, TEE_ALG_DES3_CBC_MAC_PKCS5});
}

// The entry for (algorithm, mode); false when the library does not accept it.
bool lookup(uint32_t alg, uint32_t mode, Entry *e) {
  // The low byte of an algorithm mostly doubles as the low byte of its key type, so key types are
  // computed instead of tabulated: 0x70004830 gives 0x30, hence 0xA0000030 for a public key and
  // 0xA1000030 for a pair.
  const uint32_t low = alg & 0xFF;
  const bool enc_dec = mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_DECRYPT;
  const bool sign_verify = mode == TEE_MODE_SIGN || mode == TEE_MODE_VERIFY;
  const uint32_t pub = 0xA0000000u, pair = 0xA1000000u;
  // Set before the algorithm is known to be accepted, so the entry means something only when
  // lookup returns true.
  e->usage = usage_of_mode(mode);
  if (is_cipher(alg) || alg == TEE_ALG_AES_CCM || alg == TEE_ALG_AES_GCM) {
    if (!enc_dec) return false;
    const bool ae = alg == TEE_ALG_AES_CCM || alg == TEE_ALG_AES_GCM;
    e->cls = ae ? TEE_OPERATION_AE : TEE_OPERATION_CIPHER;
    e->key_type = pub | low;
    const bool stream = alg == TEE_ALG_AES_CTR || alg == TEE_ALG_AES_GCM;
    // Stream modes get 1; of the others, low bytes 0x11 and 0x13 have 8-byte blocks and the rest
    // 16.
    e->block = stream ? 1 : (low == 0x11 || low == 0x13) ? 8 : 16;
    // CCM is buffered in 16-byte blocks although it is an authenticated mode like GCM, so the AE
    // functions have to serve both kinds.
    e->buffered = !stream;
    e->two_block = alg == TEE_ALG_AES_CTS || alg == TEE_ALG_AES_XTS;
    e->two_keys = alg == TEE_ALG_AES_XTS;
    return true;
  }
  if (is_block_mac(alg) || is_hmac(alg)) {
    if (mode != TEE_MODE_MAC) return false;
    e->cls = TEE_OPERATION_MAC;
    e->key_type = pub | low;
    return true;
  }
  if (is_digest(alg)) {
    if (mode != TEE_MODE_DIGEST) return false;
    e->cls = TEE_OPERATION_DIGEST;
    // key_type stays 0, which tells allocation to create no key object.
    return true;
  }
  if (is_rsassa(alg) || is_dsa(alg) || is_ecdsa(alg) || alg == TEE_ALG_SM2_DSA_SM3) {
    if (!sign_verify) return false;
    e->cls = TEE_OPERATION_ASYMMETRIC_SIGNATURE;
    // Signing needs the private part and so a key pair; verifying gets by with the public type.
    e->key_type = (mode == TEE_MODE_SIGN ? pair : pub) | low;
    return true;
  }
  if (alg == TEE_ALG_RSAES_PKCS1_V1_5 || is_oaep(alg) || alg == TEE_ALG_RSA_NOPAD || alg == TEE_ALG_SM2_PKE) {
    if (!enc_dec) return false;
    e->cls = TEE_OPERATION_ASYMMETRIC_CIPHER;
    // For SM2_PKE the low byte is not that of its key type, so the type is given explicitly; 0x46
    // does the same for SM2_KEP below.
    const uint32_t t = alg == TEE_ALG_SM2_PKE ? 0x47 : low;
    e->key_type = (mode == TEE_MODE_DECRYPT ? pair : pub) | t;
    // Raw RSA can serve as a cipher or as the core of a signature, so the key must allow both.
    // key_info asks for all bits, and a key with only TEE_USAGE_ENCRYPT panics.
    if (alg == TEE_ALG_RSA_NOPAD)
      e->usage = mode == TEE_MODE_ENCRYPT ? (TEE_USAGE_ENCRYPT | TEE_USAGE_VERIFY)
                                          : (TEE_USAGE_DECRYPT | TEE_USAGE_SIGN);
    return true;
  }
  if (alg == TEE_ALG_DH_DERIVE_SHARED_SECRET || is_ecdh(alg) || alg == TEE_ALG_SM2_KEP || is_kdf(alg)) {
    if (mode != TEE_MODE_DERIVE) return false;
    e->cls = TEE_OPERATION_KEY_DERIVATION;
    e->key_type = pair | (alg == TEE_ALG_SM2_KEP ? 0x46 : low);
    return true;
  }
  return false;
}

// Wipes and releases the buffer and the handle structure. It does not touch the state or the key
// objects, which the caller must have dealt with first.
void free_parts(TEE_OperationHandle op) {
  if (op->buffer) {
    // The size comes from the structure's own fields, so the buffer has to go before the structure
    // is wiped. A two-block mode with 16-byte blocks clears 32 bytes.
    TEE_MemFill(op->buffer, 0, uint32_t(op->block_size * (op->two_block_buffer ? 2 : 1)));
    std::free(op->buffer);
  }
  TEE_MemFill(op, 0, sizeof *op);
  std::free(op);
}

}  // namespace
}  // namespace gp::crypto

using namespace gp::crypto;
using gp::panic_if;
using gp::pass_or_panic;
using gp::to_utee;

extern "C" TEE_Result TEE_AllocateOperation(TEE_OperationHandle *operation, uint32_t algorithm, uint32_t mode,
                                            uint32_t maxKeySize) {
  panic_if(operation == nullptr);
  Entry e;
  if (!lookup(algorithm, mode, &e) || !key_size_ok(algorithm, maxKeySize)) return TEE_ERROR_NOT_SUPPORTED;
  // Zeroed memory matters for the error exits: pointers not yet set read as null, so free_parts
  // can run on a half-built operation.
  auto *op = static_cast<TEE_OperationHandle>(std::calloc(1, sizeof(__TEE_OperationHandle)));
  if (!op) return TEE_ERROR_OUT_OF_MEMORY;
  op->info.algorithm = algorithm;
  op->info.operationClass = e.cls;
  op->info.mode = mode;
  op->info.maxKeySize = maxKeySize;
  op->info.requiredKeyUsage = e.usage;
  // A digest needs no key, so it counts as having one from the start; otherwise TEE_ResetOperation
  // would panic on it.
  op->info.handleState = e.two_keys                      ? TEE_HANDLE_FLAG_EXPECT_TWO_KEYS
                         : e.cls == TEE_OPERATION_DIGEST ? TEE_HANDLE_FLAG_KEY_SET
                                                         : 0;
  op->block_size = e.block;
  op->two_block_buffer = e.two_block;
  if (e.buffered) {
    op->buffer = static_cast<uint8_t *>(std::malloc(e.block * (e.two_block ? 2 : 1)));
    if (!op->buffer) {
      free_parts(op);
      return TEE_ERROR_OUT_OF_MEMORY;
    }
  }
  if (e.key_type) {
    // With two keys the size is split: 512 bits give two objects of 256 bits each.
    const uint32_t size = e.two_keys ? maxKeySize / 2 : maxKeySize;
    // Creates empty key objects that live as long as the operation. Setting a key later copies
    // attributes into them and leaves the handles as they are.
    TEE_Result r = TEE_AllocateTransientObject(e.key_type, size, &op->key1);
    if (r == TEE_SUCCESS && e.two_keys) r = TEE_AllocateTransientObject(e.key_type, size, &op->key2);
    if (r != TEE_SUCCESS) {
      // If the second allocation failed, the first object exists already and would leak without
      // this.
      TEE_FreeTransientObject(op->key1);
      free_parts(op);
      return pass_or_panic(r, TEE_ERROR_NOT_SUPPORTED, TEE_ERROR_OUT_OF_MEMORY);
    }
  }
  // The state is tied to these handles once, here, with 0 for a key that does not exist. That is
  // why later key changes must fill the same objects and never replace them.
  const utee_handle k1 = op->key1 ? to_utee(op->key1) : 0, k2 = op->key2 ? to_utee(op->key2) : 0;
  TEE_Result r = utee_cryp_state_alloc(algorithm, mode, k1, k2, &op->state);
  if (r != TEE_SUCCESS) {
    // no state owns the key objects yet
    TEE_FreeTransientObject(op->key1);
    TEE_FreeTransientObject(op->key2);
    free_parts(op);
    return pass_or_panic(r, TEE_ERROR_NOT_SUPPORTED, TEE_ERROR_OUT_OF_MEMORY);
  }
  // Digests have no separate init call in this path, so they are made ready for data at once.
  if (e.cls == TEE_OPERATION_DIGEST) {
    r = utee_hash_init(op->state, nullptr, 0);
    if (r != TEE_SUCCESS) {
      // From here on the state owns the key objects, so the full release is used instead of
      // freeing the parts singly.
      TEE_FreeOperation(op);
      return pass_or_panic(r, TEE_ERROR_NOT_SUPPORTED, TEE_ERROR_OUT_OF_MEMORY);
    }
    op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
  }
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  *operation = op;
  return TEE_SUCCESS;
}

// The state's release also closes the key objects that it was given.
extern "C" void TEE_FreeOperation(TEE_OperationHandle operation) {
  TEE_OperationHandle op = checked(operation);
  // Must come before free_parts, which wipes the state handle. The result is dropped because the
  // caller has no way to receive it.
  if (op->state) (void)utee_cryp_state_free(op->state);
  free_parts(op);
}

extern "C" void TEE_GetOperationInfo(TEE_OperationHandle operation, TEE_OperationInfo *operationInfo) {
  TEE_OperationHandle op = checked(operation);
  panic_if(operationInfo == nullptr);
  *operationInfo = op->info;
}

// Writes a header followed by one record per key. Too small a buffer gets the exact size back: for
// an operation with two keys, the header plus two records.
extern "C" TEE_Result TEE_GetOperationInfoMultiple(TEE_OperationHandle operation,
                                                   TEE_OperationInfoMultiple *operationInfo,
                                                   uint32_t *operationSize) {
  TEE_OperationHandle op = checked(operation);
  panic_if(operationInfo == nullptr || operationSize == nullptr);
  const uint32_t header = sizeof(TEE_OperationInfoMultiple), entry = sizeof(TEE_OperationInfoKey);
  const bool two = has_flag(op, TEE_HANDLE_FLAG_EXPECT_TWO_KEYS);
  // The flag decides for two-key operations; otherwise the presence of key1 separates keyed
  // operations from digests, which report 0 records.
  const uint32_t keys = two ? 2 : op->key1 ? 1 : 0;
  // Without this test the unsigned subtraction below would wrap to a huge room.
  if (*operationSize < header) {
    *operationSize = header + keys * entry;
    return TEE_ERROR_SHORT_BUFFER;
  }
  const uint32_t room = (*operationSize - header) / entry;
  // An operation has at most two keys, so a size with space for three or more records is treated
  // as a caller error.
  panic_if(room > 2);
  if (room < keys) {
    *operationSize = header + keys * entry;
    return TEE_ERROR_SHORT_BUFFER;
  }
  // Clears by room, not by keys, so that a spare record reads as zero.
  std::memset(operationInfo->keyInformation, 0, room * entry);
  const TEE_ObjectHandle objs[2] = {op->key1, op->key2};
  for (uint32_t i = 0; i < keys; ++i) {
    TEE_ObjectInfo oi{};
    const TEE_Result r = TEE_GetObjectInfo1(objs[i], &oi);
    // No code is listed as acceptable, so any failure to read the operation's own key objects
    // panics.
    pass_or_panic(r);
    operationInfo->keyInformation[i].keySize = oi.objectSize;
    operationInfo->keyInformation[i].requiredKeyUsage = op->info.requiredKeyUsage;
  }
  operationInfo->algorithm = op->info.algorithm;
  operationInfo->operationClass = op->info.operationClass;
  operationInfo->mode = op->info.mode;
  operationInfo->digestLength = op->info.digestLength;
  operationInfo->maxKeySize = op->info.maxKeySize;
  operationInfo->handleState = op->info.handleState;
  operationInfo->operationState = op->operation_state;
  operationInfo->numberOfKeys = keys;
  *operationSize = header + keys * entry;
  return TEE_SUCCESS;
}

// Drops the message in progress and keeps the key. A digest is restarted at once and stays
// initialized; other classes lose the flag and need their init call again.
extern "C" void TEE_ResetOperation(TEE_OperationHandle operation) {
  TEE_OperationHandle op = checked(operation);
  panic_if(!has_flag(op, TEE_HANDLE_FLAG_KEY_SET));
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  op->buffered = 0;
  if (op->info.operationClass == TEE_OPERATION_DIGEST) {
    const TEE_Result r = utee_hash_init(op->state, nullptr, 0);
    if (r != TEE_SUCCESS) TEE_Panic(r);
    return;
  }
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
}

namespace {

// The information of a key for the operation; usage and size rules panic,
// corrupt and unavailable keys come back.
TEE_Result key_info(TEE_OperationHandle op, TEE_ObjectHandle key, TEE_ObjectInfo *info) {
  const TEE_Result r = TEE_GetObjectInfo1(key, info);
  pass_or_panic(r, TEE_ERROR_CORRUPT_OBJECT, TEE_ERROR_STORAGE_NOT_AVAILABLE);
  if (r != TEE_SUCCESS) return r;
  // Every required bit must be present, not just one of them.
  panic_if((info->objectUsage & op->info.requiredKeyUsage) != op->info.requiredKeyUsage);
  panic_if(info->objectSize > op->info.maxKeySize);
  return TEE_SUCCESS;
}

// The target is emptied first, because attributes can be copied only into an object without a
// value. If the copy then fails, the former key is already gone.
TEE_Result copy_key(TEE_ObjectHandle into, TEE_ObjectHandle from) {
  TEE_ResetTransientObject(into);
  return pass_or_panic(TEE_CopyObjectAttributes1(into, from), TEE_ERROR_CORRUPT_OBJECT,
                       TEE_ERROR_STORAGE_NOT_AVAILABLE);
}

// Shared preconditions of the two setters: no message in progress, not a digest, and the setter
// that matches the operation's number of keys.
void check_key_setting(TEE_OperationHandle op, bool two) {
  panic_if(op->operation_state != TEE_OPERATION_STATE_INITIAL);
  panic_if(op->info.operationClass == TEE_OPERATION_DIGEST);
  panic_if(has_flag(op, TEE_HANDLE_FLAG_EXPECT_TWO_KEYS) != two);
}

}  // namespace

extern "C" TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
  TEE_OperationHandle op = checked(operation);
  check_key_setting(op, false);
  // A null key removes the present one; the operation stays allocated and can take another key.
  if (key == TEE_HANDLE_NULL) {
    TEE_ResetTransientObject(op->key1);
    op->info.handleState &= ~(TEE_HANDLE_FLAG_KEY_SET | TEE_HANDLE_FLAG_INITIALIZED);
    op->info.keySize = 0;
    return TEE_SUCCESS;
  }
  TEE_ObjectInfo info{};
  // Reads the new key before anything is changed, so a corrupt or unavailable object leaves the
  // former key in force.
  if (TEE_Result r = key_info(op, key, &info); r != TEE_SUCCESS) return r;
  // Cleared before the copy, so that after a failed copy the operation does not claim a key it no
  // longer holds.
  op->info.handleState &= ~TEE_HANDLE_FLAG_KEY_SET;
  if (TEE_Result r = copy_key(op->key1, key); r != TEE_SUCCESS) return r;
  op->info.keySize = info.objectSize;
  op->info.handleState |= TEE_HANDLE_FLAG_KEY_SET;
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_SetOperationKey2(TEE_OperationHandle operation, TEE_ObjectHandle key1,
                                           TEE_ObjectHandle key2) {
  TEE_OperationHandle op = checked(operation);
  check_key_setting(op, true);
  if (key1 == TEE_HANDLE_NULL && key2 == TEE_HANDLE_NULL) {
    TEE_ResetTransientObject(op->key1);
    TEE_ResetTransientObject(op->key2);
    op->info.handleState &= ~(TEE_HANDLE_FLAG_KEY_SET | TEE_HANDLE_FLAG_INITIALIZED);
    op->info.keySize = 0;
    return TEE_SUCCESS;
  }
  // Only both or neither may be null; at this point one null means that just one key was given.
  panic_if(key1 == TEE_HANDLE_NULL || key2 == TEE_HANDLE_NULL);
  TEE_ObjectInfo i1{}, i2{};
  if (TEE_Result r = key_info(op, key1, &i1); r != TEE_SUCCESS) return r;
  // The codes for the second key are numerically one above those for the first. This holds for the
  // two codes key_info lets through, so any code added there needs the same spacing.
  if (TEE_Result r = key_info(op, key2, &i2); r != TEE_SUCCESS) return r + 1;  // the second key's codes
  panic_if(i1.objectSize != i2.objectSize);
  op->info.handleState &= ~TEE_HANDLE_FLAG_KEY_SET;
  if (TEE_Result r = copy_key(op->key1, key1); r != TEE_SUCCESS) return r;
  // KEY_SET is still clear here, so a failure after the first copy leaves no half-keyed operation
  // marked as usable.
  if (TEE_Result r = copy_key(op->key2, key2); r != TEE_SUCCESS) return r + 1;
  // Holds the size of one key, not the sum: two 256-bit keys give 256.
  op->info.keySize = i1.objectSize;
  op->info.handleState |= TEE_HANDLE_FLAG_KEY_SET;
  return TEE_SUCCESS;
}

// Makes dst continue from the point src has reached, with its key, buffered bytes and underlying
// state. Whatever dst was doing is discarded.
extern "C" void TEE_CopyOperation(TEE_OperationHandle dstOperation, TEE_OperationHandle srcOperation) {
  TEE_OperationHandle dst = checked(dstOperation);
  TEE_OperationHandle src = checked(srcOperation);
  panic_if(dst->info.algorithm != src->info.algorithm || dst->info.mode != src->info.mode);
  // Equal block size and buffering guarantee that the held bytes of src fit into the buffer of
  // dst.
  panic_if(dst->block_size != src->block_size || dst->two_block_buffer != src->two_block_buffer ||
           (dst->buffer == nullptr) != (src->buffer == nullptr));
  if (src->info.operationClass != TEE_OPERATION_DIGEST) {
    dst->operation_state = TEE_OPERATION_STATE_INITIAL;  // keys are set in the initial state
    const bool has_key = has_flag(src, TEE_HANDLE_FLAG_KEY_SET);
    TEE_Result r;
    // The setters apply their usual checks, so a source key larger than dst's own maxKeySize
    // panics here.
    if (has_flag(src, TEE_HANDLE_FLAG_EXPECT_TWO_KEYS))
      r = has_key ? TEE_SetOperationKey2(dst, src->key1, src->key2)
                  : TEE_SetOperationKey2(dst, TEE_HANDLE_NULL, TEE_HANDLE_NULL);
    else
      r = TEE_SetOperationKey(dst, has_key ? src->key1 : TEE_HANDLE_NULL);
    if (r != TEE_SUCCESS) TEE_Panic(r);
  }
  // Has to follow the key setting, which changes the flags and the key size of dst itself.
  dst->info.handleState = src->info.handleState;
  dst->info.keySize = src->info.keySize;
  dst->operation_state = src->operation_state;
  dst->tag_len = src->tag_len;
  dst->buffered = src->buffered;
  if (src->buffer && src->buffered) std::memcpy(dst->buffer, src->buffer, src->buffered);
  // Comes after the keys are in place; the handle fields above describe the buffer, while this
  // call carries over the progress of the algorithm.
  const TEE_Result r = utee_cryp_state_copy(dst->state, src->state);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

extern "C" TEE_Result TEE_IsAlgorithmSupported(uint32_t algId, uint32_t element) {
  // For curve algorithms the element must be the curve named by bits 12 to 15: 0x70003041 is
  // supported only with element 3.
  if (is_ecdsa(algId) || is_ecdh(algId))
    return element == ((algId >> 12) & 0xF) ? TEE_SUCCESS : TEE_ERROR_NOT_SUPPORTED;
  if (algId == TEE_ALG_SM2_DSA_SM3 || algId == TEE_ALG_SM2_PKE || algId == TEE_ALG_SM2_KEP)
    return element == TEE_ECC_CURVE_SM2 ? TEE_SUCCESS : TEE_ERROR_NOT_SUPPORTED;
  // Algorithms without a curve accept only the neutral element.
  if (element != TEE_CRYPTO_ELEMENT_NONE) return TEE_ERROR_NOT_SUPPORTED;
  // This list is separate from lookup, so a change to the accepted algorithms has to be considered
  // in both places.
  const bool listed = is_cipher(algId) || algId == TEE_ALG_AES_CCM || algId == TEE_ALG_AES_GCM ||
                      is_block_mac(algId) || is_hmac(algId) || is_digest(algId) || is_rsassa(algId) ||
                      is_oaep(algId) || algId == TEE_ALG_RSA_NOPAD || is_dsa(algId) ||
                      algId == TEE_ALG_MD5SHA1 || algId == TEE_ALG_RSASSA_PKCS1_V1_5_MD5SHA1 ||
                      algId == TEE_ALG_DH_DERIVE_SHARED_SECRET;
  return listed ? TEE_SUCCESS : TEE_ERROR_NOT_SUPPORTED;
}
