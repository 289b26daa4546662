// The operation handle of the cryptographic functions and what their files
// share: the algorithm table's answers, the partial-block buffer and the
// attribute records of the platform's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tee_internal_api.h>
#include <utee_syscalls.h>

#include "gp_internal.h"

// One heap record per operation; the TA holds only its address.
struct __TEE_OperationHandle {
  TEE_OperationInfo info;
  TEE_ObjectHandle key1;
  TEE_ObjectHandle key2;  // two-key algorithms only
  uint32_t operation_state;
  uint8_t *buffer;  // partial blocks of the buffered modes
  bool two_block_buffer;
  size_t block_size;  // 1 for stream-like modes
  size_t buffered;
  utee_handle state;
  uint32_t tag_len;  // bytes, authenticated encryption
};

namespace gp::crypto {

// A live operation; a null handle ends the TA.
inline TEE_OperationHandle checked(TEE_OperationHandle op) {
  panic_if(op == nullptr);
  return op;
}

inline void check_buffer(const void *p, size_t len) {
  panic_if(p == nullptr && len != 0);
}

inline bool has_flag(const TEE_OperationHandle op, uint32_t flag) {
  return (op->info.handleState & flag) != 0;
}

// The operation must be of `cls` (and, when given, in `mode`).
inline void require_class(const TEE_OperationHandle op, uint32_t cls) {
  panic_if(op->info.operationClass != cls);
}

// The operation must have been initialized (its init function called).
inline void require_initialized(const TEE_OperationHandle op) {
  panic_if(!has_flag(op, TEE_HANDLE_FLAG_INITIALIZED));
}

// Bytes that a buffer update of `len` more source bytes passes to the
// platform (exactly, without calling it).
size_t buffered_output(const TEE_OperationHandle op, size_t len);

using Update_call = uint32_t (*)(utee_handle, const void *, size_t, void *, uint64_t *);

// Feeds the source through the partial-block buffer to `update` (whole
// blocks only; two-block modes keep up to two blocks back). *out_len
// holds the room at dst and receives the bytes written. A failure of the
// update call ends the TA.
void buffer_update(TEE_OperationHandle op, Update_call update, const void *src, size_t len, uint8_t *dst,
                   size_t *out_len);

// The TA's attributes as the records the platform's calls take.
std::vector<utee_attribute> to_records(const TEE_Attribute *attrs, uint32_t count);

// A 64-bit length written back by a call into the caller's 32-bit one.
inline uint32_t to_u32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

}  // namespace gp::crypto
