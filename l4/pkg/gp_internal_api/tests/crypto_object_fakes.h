// Key objects for the cryptographic operations' unit tests: the object
// functions the operations call, over a small table instead of the utee
// object calls.
#pragma once

#include <cstdint>
#include <map>

#include <tee_internal_api.h>

namespace gp_test {

struct Fake_key {
  uint32_t type = 0;
  uint32_t max_size = 0;
  uint32_t size = 0;
  uint32_t usage = 0xFFFFFFFFu;
  bool initialized = false;
  TEE_Result info_result = TEE_SUCCESS;  // what TEE_GetObjectInfo1 answers
  TEE_Result copy_result = TEE_SUCCESS;  // what copying from this key answers
  TEE_ObjectHandle copied_from = TEE_HANDLE_NULL;
  bool freed = false;
};

// The keys by handle; cleared by reset_keys().
std::map<TEE_ObjectHandle, Fake_key> &fake_keys();
void reset_keys();
// An initialized key of the TA.
TEE_ObjectHandle make_key(uint32_t type, uint32_t size, uint32_t usage = 0xFFFFFFFFu);

}  // namespace gp_test
