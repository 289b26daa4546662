// Authenticated encryption: AES-GCM and AES-CCM.
#include "tee_crypto_operation.h"

using namespace gp::crypto;
using gp::panic_if;
using gp::pass_or_panic;

// Binds a nonce and the tag, AAD and payload lengths to an operation that already has a key. The
// state must be INITIAL, so a second call after AAD or payload has been fed panics until a final
// call or TEE_ResetOperation.
extern "C" TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void *nonce, uint32_t nonceLen,
                                 uint32_t tagLen, uint32_t AADLen, uint32_t payloadLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_AE);
  panic_if(!has_flag(op, TEE_HANDLE_FLAG_KEY_SET));
  panic_if(op->operation_state != TEE_OPERATION_STATE_INITIAL);
  check_buffer(nonce, nonceLen);
  // tagLen counts bits, while the utee call and op->tag_len count bytes: 128 becomes 16. A length
  // that is not a whole number of bytes is refused before the division could round it down.
  if (tagLen % 8 != 0) return TEE_ERROR_NOT_SUPPORTED;
  // GCM takes 96, 104, 112, 120 or 128 bits; a CCM length gets no range check here and is left to
  // utee_authenc_init.
  if (op->info.algorithm == TEE_ALG_AES_GCM && (tagLen < 96 || tagLen > 128)) return TEE_ERROR_NOT_SUPPORTED;
  const TEE_Result r = utee_authenc_init(op->state, nonce, nonceLen, tagLen / 8, AADLen, payloadLen);
  pass_or_panic(r, TEE_ERROR_NOT_SUPPORTED);
  if (r != TEE_SUCCESS) return r;
  op->tag_len = tagLen / 8;
  op->buffered = 0;
  // Set only after success, so a refused call does not itself mark the handle as initialized.
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

extern "C" void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void *AADdata, uint32_t AADdataLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_AE);
  require_initialized(op);
  check_buffer(AADdata, AADdataLen);
  // Leaving INITIAL bars TEE_AEInit and key changes while a message is in progress.
  op->operation_state = TEE_OPERATION_STATE_ACTIVE;
  const TEE_Result r = utee_authenc_update_aad(op->state, AADdata, AADdataLen);
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

extern "C" TEE_Result TEE_AEUpdate(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                                   void *destData, uint32_t *destLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_AE);
  require_initialized(op);
  check_buffer(srcData, srcLen);
  panic_if(destLen == nullptr);
  const size_t b = op->block_size;
  // Upper bound of the output in buffered mode: with 10 bytes held and 30 new ones, 40 / 16 * 16 =
  // 32. The buffer may keep a full block, so 10 held plus 6 new asks for room for 16 but writes 0.
  const size_t need = b == 1 ? srcLen : (op->buffered + srcLen) / b * b;
  // Tested before any state changes, so the caller can repeat the call with the same source and a
  // larger buffer.
  if (*destLen < need) {
    *destLen = uint32_t(need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  check_buffer(destData, need);
  op->operation_state = TEE_OPERATION_STATE_ACTIVE;
  if (srcLen == 0) {
    *destLen = 0;
    return TEE_SUCCESS;
  }
  if (b == 1) {
    uint64_t len = *destLen;
    const TEE_Result r = utee_authenc_update_payload(op->state, srcData, srcLen, destData, &len);
    if (r != TEE_SUCCESS) TEE_Panic(r);
    *destLen = to_u32(len);
    return TEE_SUCCESS;
  }
  // Carries the room into buffer_update and the count actually written out of it.
  size_t out = *destLen;
  buffer_update(op, utee_authenc_update_payload, srcData, srcLen, static_cast<uint8_t *>(destData), &out);
  *destLen = uint32_t(out);
  return TEE_SUCCESS;
}

namespace {

// The payload of a final call after the buffered blocks: what the buffer
// holds (buffered modes) or the caller's source.
struct Final_input {
  // Borrowed pointer into op->buffer or the caller's source; it must be used before the operation
  // is freed or fed again.
  const void *src;
  size_t len;
  size_t produced;  // written before the final call
};

// Feeds the source through the buffer, so that the final utee call gets at most one block. With 10
// bytes held and 30 new ones, 32 go to dst and 8 remain for the final call.
Final_input final_input(TEE_OperationHandle op, const void *src, uint32_t len, uint8_t *dst, uint32_t room) {
  if (op->block_size == 1) return {src, len, 0};
  size_t out = room;
  buffer_update(op, utee_authenc_update_payload, src, len, dst, &out);
  return {op->buffer, op->buffered, out};
}

// Ends the message but keeps the key: the next message needs only a new TEE_AEInit.
void finish(TEE_OperationHandle op) {
  op->buffered = 0;
  op->operation_state = TEE_OPERATION_STATE_INITIAL;
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
}

}  // namespace

extern "C" TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                                         void *destData, uint32_t *destLen, void *tag, uint32_t *tagLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_AE);
  require_initialized(op);
  panic_if(op->info.mode != TEE_MODE_ENCRYPT);
  check_buffer(srcData, srcLen);
  panic_if(destLen == nullptr || tagLen == nullptr);
  const size_t need = op->buffered + srcLen;
  if (*destLen < need) {
    *destLen = uint32_t(need);
    // Reports both lengths at once, so that one retry can satisfy the output and the tag.
    if (*tagLen < op->tag_len) *tagLen = op->tag_len;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (*tagLen < op->tag_len) {
    *tagLen = op->tag_len;
    return TEE_ERROR_SHORT_BUFFER;
  }
  check_buffer(destData, need);
  check_buffer(tag, *tagLen);
  auto *dst = static_cast<uint8_t *>(destData);
  // Consumes the source and advances the cipher state, so every check that lets the caller retry
  // has to come before it.
  const Final_input in = final_input(op, srcData, srcLen, dst, *destLen);
  uint64_t len = *destLen - in.produced, tlen = *tagLen;
  // dst may be null when nothing is to be written; the test avoids adding an offset to a null
  // pointer.
  const TEE_Result r =
      utee_authenc_enc_final(op->state, in.src, in.len, dst ? dst + in.produced : nullptr, &len, tag, &tlen);
  if (r != TEE_SUCCESS) TEE_Panic(r);
  *tagLen = to_u32(tlen);
  *destLen = uint32_t(in.produced + size_t(len));
  finish(op);
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void *srcData, uint32_t srcLen,
                                         void *destData, uint32_t *destLen, void *tag, uint32_t tagLen) {
  TEE_OperationHandle op = checked(operation);
  require_class(op, TEE_OPERATION_AE);
  require_initialized(op);
  panic_if(op->info.mode != TEE_MODE_DECRYPT);
  check_buffer(srcData, srcLen);
  check_buffer(tag, tagLen);
  panic_if(destLen == nullptr);
  const size_t need = op->buffered + srcLen;
  if (*destLen < need) {
    *destLen = uint32_t(need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  check_buffer(destData, need);
  auto *dst = static_cast<uint8_t *>(destData);
  const Final_input in = final_input(op, srcData, srcLen, dst, *destLen);
  uint64_t len = *destLen - in.produced;
  TEE_Result r =
      utee_authenc_dec_final(op->state, in.src, in.len, dst ? dst + in.produced : nullptr, &len, tag, tagLen);
  // A wrong tag is an ordinary result for the caller; other failures panic.
  pass_or_panic(r, TEE_ERROR_MAC_INVALID);
  *destLen = uint32_t(in.produced + size_t(len));
  // The tag must have the length given to TEE_AEInit: 12 bytes do not pass for an operation set up
  // with 16, even if the call above accepted them.
  if (r == TEE_SUCCESS && tagLen != op->tag_len) r = TEE_ERROR_MAC_INVALID;
  // Runs after a tag mismatch too, so the message cannot be continued or its final call repeated.
  finish(op);
  return r;
}
