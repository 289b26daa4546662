// Digests, ciphers and MACs.
#include "tee_crypto_operation.h"

using namespace gp::crypto;
using gp::panic_if;
using gp::pass_or_panic;

namespace {

bool is_nopad_block_mode(uint32_t alg) {
  switch (alg) {
    case TEE_ALG_AES_ECB_NOPAD:
    case TEE_ALG_AES_CBC_NOPAD:
    case TEE_ALG_DES_ECB_NOPAD:
    case TEE_ALG_DES_CBC_NOPAD:
    case TEE_ALG_DES3_ECB_NOPAD:
    case TEE_ALG_DES3_CBC_NOPAD:
    case TEE_ALG_SM4_ECB_NOPAD:
    case TEE_ALG_SM4_CBC_NOPAD:
      return true;
    default:
      return false;
  }
}

// Cipher and MAC inits: a key must be set; a running operation starts over.
void begin(TEE_OperationHandle op) {
  panic_if(!has_flag(op, TEE_HANDLE_FLAG_KEY_SET) || op->key1 == TEE_HANDLE_NULL);
  if (op->operation_state == TEE_OPERATION_STATE_ACTIVE) TEE_ResetOperation(op);
  op->operation_state = TEE_OPERATION_STATE_ACTIVE;
}

}  // namespace

extern "C" void TEE_DigestUpdate(TEE_OperationHandle operation, const void *chunk, uint32_t chunkSize) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_DIGEST);
  check_buffer(chunk, chunkSize);
  op->operation_state = TEE_OPERATION_STATE_ACTIVE;
  const TEE_Result r = utee_hash_update(op->state, chunk, chunkSize);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

extern "C" TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void *chunk, uint32_t chunkLen,
                                        void *hash, uint32_t *hashLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_DIGEST);
  check_buffer(chunk, chunkLen);
  panic_if(hashLen == nullptr);
  check_buffer(hash, *hashLen);
  uint64_t len = *hashLen;
  TEE_Result r = utee_hash_final(op->state, chunk, chunkLen, hash, &len);
  *hashLen = to_u32(len);
  pass_or_panic(r, TEE_ERROR_SHORT_BUFFER);
  if (r != TEE_SUCCESS) return r;
  r = utee_hash_init(op->state, nullptr, 0);
  if (r != TEE_SUCCESS) TEE_Panic(r);
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  return TEE_SUCCESS;
}

extern "C" void TEE_CipherInit(TEE_OperationHandle operation, const void *IV, uint32_t IVLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_CIPHER);
  check_buffer(IV, IVLen);
  begin(op);
  const TEE_Result r = utee_cipher_init(op->state, IV, IVLen);
  if (r != TEE_SUCCESS) TEE_Panic(r);
  op->buffered = 0;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

// The room an update needs: exactly what it will write (for the two-block
// modes the buffer keeps up to two blocks, so a plain rounding would
// promise too little).
static size_t cipher_update_size(TEE_OperationHandle op, uint32_t len) {
  const size_t b = op->block_size;
  if (b == 1) return len;
  if (op->two_block_buffer) return buffered_output(op, len);
  return b * ((op->buffered + len) / b);
}

extern "C" TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                                       void *destData, uint32_t *destLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_CIPHER);
  require_initialized(op);
  check_buffer(srcData, srcLen);
  panic_if(destLen == nullptr);
  const size_t need = cipher_update_size(op, srcLen);
  if (*destLen < need) {
    *destLen = uint32_t(need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  check_buffer(destData, need);
  if (op->block_size == 1) {
    if (srcLen == 0) {
      *destLen = 0;
      return TEE_SUCCESS;
    }
    uint64_t len = *destLen;
    const TEE_Result r = utee_cipher_update(op->state, srcData, srcLen, destData, &len);
    if (r != TEE_SUCCESS) TEE_Panic(r);
    *destLen = to_u32(len);
    return TEE_SUCCESS;
  }
  size_t out = *destLen;
  buffer_update(op, utee_cipher_update, srcData, srcLen, static_cast<uint8_t *>(destData), &out);
  *destLen = uint32_t(out);
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                                        void *destData, uint32_t *destLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_CIPHER);
  require_initialized(op);
  check_buffer(srcData, srcLen);
  panic_if(destLen == nullptr);
  const size_t b = op->block_size;
  if (is_nopad_block_mode(op->info.algorithm)) panic_if((op->buffered + srcLen) % b != 0);
  const size_t need = b == 1 ? srcLen : op->buffered + srcLen;
  if (*destLen < need) {
    *destLen = uint32_t(need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  check_buffer(destData, need);
  auto *dst = static_cast<uint8_t *>(destData);
  size_t total = 0;
  if (b == 1) {
    uint64_t len = *destLen;
    const TEE_Result r = utee_cipher_final(op->state, srcData, srcLen, destData, &len);
    if (r != TEE_SUCCESS) TEE_Panic(r);
    total = size_t(len);
  } else {
    size_t out = *destLen;
    buffer_update(op, utee_cipher_update, srcData, srcLen, dst, &out);
    uint64_t rest = *destLen - out;
    const TEE_Result r =
        utee_cipher_final(op->state, op->buffer, op->buffered, dst ? dst + out : nullptr, &rest);
    if (r != TEE_SUCCESS) TEE_Panic(r);
    total = out + size_t(rest);
    op->buffered = 0;
  }
  *destLen = uint32_t(total);
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

extern "C" void TEE_MACInit(TEE_OperationHandle operation, const void *IV, uint32_t IVLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_MAC);
  check_buffer(IV, IVLen);
  begin(op);
  const TEE_Result r = utee_hash_init(op->state, IV, IVLen);
  if (r != TEE_SUCCESS) TEE_Panic(r);
  op->buffered = 0;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

extern "C" void TEE_MACUpdate(TEE_OperationHandle operation, const void *chunk, uint32_t chunkSize) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_MAC);
  require_initialized(op);
  check_buffer(chunk, chunkSize);
  const TEE_Result r = utee_hash_update(op->state, chunk, chunkSize);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

extern "C" TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void *message,
                                          uint32_t messageLen, void *mac, uint32_t *macLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_MAC);
  require_initialized(op);
  check_buffer(message, messageLen);
  panic_if(macLen == nullptr);
  check_buffer(mac, *macLen);
  uint64_t len = *macLen;
  const TEE_Result r = utee_hash_final(op->state, message, messageLen, mac, &len);
  *macLen = to_u32(len);
  pass_or_panic(r, TEE_ERROR_SHORT_BUFFER);
  if (r != TEE_SUCCESS) return r;
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void *message,
                                          uint32_t messageLen, const void *mac, uint32_t macLen) {
  check_buffer(mac, macLen);
  uint8_t computed[64];
  uint32_t len = sizeof computed;
  const TEE_Result r = TEE_MACComputeFinal(operation, message, messageLen, computed, &len);
  if (r != TEE_SUCCESS) TEE_Panic(r);  // MACs longer than 64 bytes cannot be compared
  const bool same = len == macLen && consttime_memcmp(computed, mac, len) == 0;
  TEE_MemFill(computed, 0, sizeof computed);
  return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}
