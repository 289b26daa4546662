// The cryptographic states behind the utee_* calls: one record per state
// handle with its algorithm, mode, key objects and running engine.
#pragma once

#include <memory>
#include <mutex>

#include <utee_syscalls.h>

#include "algorithm.h"
#include "optee_crypto/authenc.h"
#include "optee_crypto/cipher.h"
#include "optee_crypto/digest.h"
#include "optee_crypto/mac.h"

namespace optee_crypto {

struct Crypto_state {
  Algorithm alg;
  uint32_t mode = 0;
  utee_handle key1 = 0, key2 = 0;
  std::unique_ptr<Digest> digest;
  std::unique_ptr<Mac> mac;
  std::unique_ptr<Cipher> cipher;
  std::unique_ptr<Authenc> authenc;
};

// The state of a handle; a handle that was not handed out (or was freed)
// ends the TA, as the calls' handles are the TA's own.
Crypto_state &state_of(utee_handle h);
utee_handle add_state(std::unique_ptr<Crypto_state> s);
std::unique_ptr<Crypto_state> remove_state(utee_handle h);

// The secret value (or other attribute) of a key object; an object
// without it gives the call's failure.
uint32_t read_attribute(utee_handle obj, uint32_t id, Secret *out);
// The type of an object, 0 when it cannot be read.
uint32_t object_type(utee_handle obj);

uint32_t to_result(Status s);

// A caller's buffer as bytes (empty for no length, whatever the pointer).
inline Byte_view bytes(const void *p, size_t len) {
  return len ? Byte_view(static_cast<const uint8_t *>(p), len) : Byte_view();
}

// A pointer for `len` bytes: null with a length ends the TA.
inline void check_buffer(const void *p, size_t len) {
  if (!p && len) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
}

// Attribute arrays of the calls: the reference attribute `id` (nullptr
// when absent) and the value attribute `id`.
struct Params {
  const utee_attribute *attrs;
  uint32_t count;
  const utee_attribute *find(uint32_t id) const;
  // A reference attribute as bytes; empty when absent.
  Byte_view ref(uint32_t id) const;
  bool value(uint32_t id, uint32_t *a) const;
};

}  // namespace optee_crypto
