// Asymmetric ciphers and signatures, key derivation and random numbers.
#include <cstdlib>

#include "tee_crypto_operation.h"

using namespace gp::crypto;
using gp::panic_if;
using gp::pass_or_panic;
using gp::to_utee;

namespace {

// Common entry check: a wrong class, a wrong mode or a missing key is a programming error of the
// TA and panics instead of returning a code.
void require(TEE_OperationHandle op, uint32_t cls, uint32_t mode) {
  require_class(op, cls);
  panic_if(op->info.mode != mode);
  panic_if(!has_flag(op, TEE_HANDLE_FLAG_KEY_SET));
}

// Shared path of encryption, decryption and signing, which all write a result of variable length.
// The caller has already checked class, mode and key; `sign` only selects which failures come back
// as codes.
TEE_Result operate(TEE_OperationHandle op, const TEE_Attribute *params, uint32_t paramCount, const void *src,
                   uint32_t srcLen, void *dst, uint32_t *dstLen, bool sign) {
  check_buffer(src, srcLen);
  // Has to precede the next check, which reads *dstLen.
  panic_if(dstLen == nullptr);
  check_buffer(dst, *dstLen);
  // The records carry the addresses of the caller's reference buffers, not their bytes, so params
  // must stay unchanged until the call below returns.
  const std::vector<utee_attribute> recs = to_records(params, paramCount);
  uint64_t len = *dstLen;
  const TEE_Result r = utee_asymm_operate(op->state, recs.data(), paramCount, src, srcLen, dst, &len);
  *dstLen = to_u32(len);  // also on failure: the length a short buffer needs
  // A signature that does not fit is the one failure a signer gets back; other codes panic.
  if (sign) return pass_or_panic(r, TEE_ERROR_SHORT_BUFFER);
  // For ciphers BAD_PARAMETERS also comes back, so that the TA can handle input the operation
  // rejects.
  return pass_or_panic(r, TEE_ERROR_SHORT_BUFFER, TEE_ERROR_BAD_PARAMETERS);
}

}  // namespace

extern "C" TEE_Result TEE_AsymmetricEncrypt(TEE_OperationHandle operation, const TEE_Attribute *params,
                                            uint32_t paramCount, const void *srcData, uint32_t srcLen,
                                            void *destData, uint32_t *destLen) {
  TEE_OperationHandle op = checked(operation);
  require(op, TEE_OPERATION_ASYMMETRIC_CIPHER, TEE_MODE_ENCRYPT);
  return operate(op, params, paramCount, srcData, srcLen, destData, destLen, false);
}

extern "C" TEE_Result TEE_AsymmetricDecrypt(TEE_OperationHandle operation, const TEE_Attribute *params,
                                            uint32_t paramCount, const void *srcData, uint32_t srcLen,
                                            void *destData, uint32_t *destLen) {
  TEE_OperationHandle op = checked(operation);
  require(op, TEE_OPERATION_ASYMMETRIC_CIPHER, TEE_MODE_DECRYPT);
  return operate(op, params, paramCount, srcData, srcLen, destData, destLen, false);
}

// Takes a digest that is already computed; nothing here hashes a message.
extern "C" TEE_Result TEE_AsymmetricSignDigest(TEE_OperationHandle operation, const TEE_Attribute *params,
                                               uint32_t paramCount, const void *digest, uint32_t digestLen,
                                               void *signature, uint32_t *signatureLen) {
  TEE_OperationHandle op = checked(operation);
  require(op, TEE_OPERATION_ASYMMETRIC_SIGNATURE, TEE_MODE_SIGN);
  return operate(op, params, paramCount, digest, digestLen, signature, signatureLen, true);
}

// Does not go through operate, because there is no output buffer or length to report. A signature
// that does not match returns SIGNATURE_INVALID, and other failures panic.
extern "C" TEE_Result TEE_AsymmetricVerifyDigest(TEE_OperationHandle operation, const TEE_Attribute *params,
                                                 uint32_t paramCount, const void *digest, uint32_t digestLen,
                                                 const void *signature, uint32_t signatureLen) {
  TEE_OperationHandle op = checked(operation);
  require(op, TEE_OPERATION_ASYMMETRIC_SIGNATURE, TEE_MODE_VERIFY);
  check_buffer(digest, digestLen);
  check_buffer(signature, signatureLen);
  const std::vector<utee_attribute> recs = to_records(params, paramCount);
  return pass_or_panic(
      utee_asymm_verify(op->state, recs.data(), paramCount, digest, digestLen, signature, signatureLen),
      TEE_ERROR_SIGNATURE_INVALID);
}

extern "C" void TEE_DeriveKey(TEE_OperationHandle operation, const TEE_Attribute *params, uint32_t paramCount,
                              TEE_ObjectHandle derivedKey) {
  TEE_OperationHandle op = checked(operation);
  const uint32_t alg = op->info.algorithm;
  // Derivation identifiers have 8 in their top four bits, as 0x800020C2 >> 28 shows. The two SM2
  // algorithms are handled by name: KEP is let in whatever its top bits are, and PKE is kept out.
  panic_if(!(alg == TEE_ALG_SM2_KEP || ((alg >> 28) == 0x8 && alg != TEE_ALG_SM2_PKE)));
  require(op, TEE_OPERATION_KEY_DERIVATION, TEE_MODE_DERIVE);
  panic_if(derivedKey == TEE_HANDLE_NULL);
  utee_object_info info{};
  const utee_handle derived = to_utee(derivedKey);
  TEE_Result r = utee_cryp_obj_get_info(derived, &info);
  if (r != TEE_SUCCESS) TEE_Panic(r);
  // The target must be a generic secret that has no value yet, so a derivation cannot overwrite an
  // existing secret.
  panic_if(info.object_type != TEE_TYPE_GENERIC_SECRET || (info.handle_flags & TEE_HANDLE_FLAG_INITIALIZED));
  const std::vector<utee_attribute> recs = to_records(params, paramCount);
  // The result goes straight into the object behind `derived`; the secret does not pass through a
  // buffer of this function.
  r = utee_cryp_derive_key(op->state, recs.data(), paramCount, derived);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

// There is no error return: when the call comes back, the whole buffer has been filled, since a
// failure panics.
extern "C" void TEE_GenerateRandom(void *randomBuffer, uint32_t randomBufferLen) {
  check_buffer(randomBuffer, randomBufferLen);
  const TEE_Result r = utee_cryp_random_number_generate(randomBuffer, randomBufferLen);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

// The C library's rand, for TAs: 31 random bits, never negative.
extern "C" int rand(void) noexcept {
  // No seed or sequence is kept here; each call draws four fresh bytes.
  uint32_t v = 0;
  TEE_GenerateRandom(&v, sizeof v);
  // The mask clears the top bit before the cast: 0xFFFFFFFF becomes 2147483647, the largest 32-bit
  // int.
  return int(v & 0x7FFFFFFFu);
}
