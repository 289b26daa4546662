// Key objects for the cryptographic operations' unit tests: the scripted
// utee object calls answer from a small table, so that the library's own
// object functions run over it.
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
  TEE_Result info_result = TEE_SUCCESS;  // what the information call answers
  TEE_ObjectHandle copied_from = TEE_HANDLE_NULL;
  bool closed = false;
};

// The keys by handle; install_key_script() empties the table and points
// the scripted object calls at it (after utee_scripted::reset()).
std::map<TEE_ObjectHandle, Fake_key> &fake_keys();
void install_key_script();
// An initialized key of the TA.
TEE_ObjectHandle make_key(uint32_t type, uint32_t size, uint32_t usage = 0xFFFFFFFFu);

}  // namespace gp_test
