#include "crypto_object_fakes.h"

#include <cstdint>

namespace gp_test {

uintptr_t g_next = 0x7000;

namespace {

Fake_key &key(TEE_ObjectHandle h) {
  auto it = fake_keys().find(h);
  if (it == fake_keys().end()) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return it->second;
}

}  // namespace

std::map<TEE_ObjectHandle, Fake_key> &fake_keys() {
  static std::map<TEE_ObjectHandle, Fake_key> k;
  return k;
}

void reset_keys() {
  fake_keys().clear();
  g_next = 0x7000;
}

TEE_ObjectHandle make_key(uint32_t type, uint32_t size, uint32_t usage) {
  auto h = reinterpret_cast<TEE_ObjectHandle>(g_next++);
  Fake_key k;
  k.type = type;
  k.max_size = k.size = size;
  k.usage = usage;
  k.initialized = true;
  fake_keys()[h] = k;
  return h;
}

}  // namespace gp_test

using gp_test::Fake_key;
using gp_test::fake_keys;

extern "C" TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                                  TEE_ObjectHandle *object) {
  auto h = reinterpret_cast<TEE_ObjectHandle>(gp_test::g_next++);
  Fake_key k;
  k.type = objectType;
  k.max_size = maxObjectSize;
  fake_keys()[h] = k;
  *object = h;
  return TEE_SUCCESS;
}

extern "C" void TEE_FreeTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  gp_test::key(object).freed = true;
}

extern "C" void TEE_ResetTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  Fake_key &k = gp_test::key(object);
  k.initialized = false;
  k.size = 0;
  k.copied_from = TEE_HANDLE_NULL;
}

extern "C" TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo *info) {
  Fake_key &k = gp_test::key(object);
  if (k.info_result != TEE_SUCCESS) return k.info_result;
  *info = TEE_ObjectInfo{};
  info->objectType = k.type;
  info->objectSize = k.size;
  info->maxObjectSize = k.max_size;
  info->objectUsage = k.usage;
  info->handleFlags = k.initialized ? TEE_HANDLE_FLAG_INITIALIZED : 0;
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_CopyObjectAttributes1(TEE_ObjectHandle destObject, TEE_ObjectHandle srcObject) {
  Fake_key &s = gp_test::key(srcObject);
  if (s.copy_result != TEE_SUCCESS) return s.copy_result;
  Fake_key &d = gp_test::key(destObject);
  d.size = s.size;
  d.initialized = true;
  d.copied_from = srcObject;
  return TEE_SUCCESS;
}
