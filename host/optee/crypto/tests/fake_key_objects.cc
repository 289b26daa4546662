/*
 * Backs the key object interface with an in-memory map, so code that calls key_objects() reaches
 * the same static store a test fills through fake_objects(). Closing only records the handle: the
 * object stays in the map, where info panics on it but attribute still answers. Panics are thrown
 * as C++ exceptions, which a test can catch.
 */
#include "fake_key_objects.h"

namespace optee_crypto {

namespace test {

Fake_key_objects &fake_objects() {
  static Fake_key_objects f;
  return f;
}

uint32_t Fake_key_objects::info(utee_handle obj, utee_object_info *info) {
  auto it = objects_.find(obj);
  if (it == objects_.end() || closed_.count(obj)) throw Panic{UTEE_ERROR_BAD_PARAMETERS};
  *info = {};
  info->object_type = it->second.type;
  info->object_size = it->second.size;
  info->max_object_size = it->second.max_size;
  info->object_usage = UTEE_USAGE_DEFAULT;
  info->handle_flags = it->second.initialized ? UTEE_HANDLE_FLAG_INITIALIZED : 0;
  return UTEE_SUCCESS;
}

uint32_t Fake_key_objects::attribute(utee_handle obj, uint32_t id, Secret *value) {
  auto &o = objects_.at(obj);
  auto it = o.attrs.find(id);
  if (it == o.attrs.end()) return UTEE_ERROR_ITEM_NOT_FOUND;
  value->assign(it->second.begin(), it->second.end());
  return UTEE_SUCCESS;
}

uint32_t Fake_key_objects::close(utee_handle obj) {
  closed_.insert(obj);
  return UTEE_SUCCESS;
}

uint32_t Fake_key_objects::set_secret(utee_handle obj, Byte_view secret) {
  auto &o = objects_.at(obj);
  // A secret can be set once, and its size in bits may not exceed max_size: with 128, 16 bytes fit
  // and 17 (136 bits) are refused.
  if (o.initialized || secret.size() * 8 > o.max_size) return UTEE_ERROR_BAD_PARAMETERS;
  o.attrs[UTEE_ATTR_SECRET_VALUE] = Bytes(secret.begin(), secret.end());
  o.size = uint32_t(secret.size() * 8);
  o.initialized = true;
  return UTEE_SUCCESS;
}

}  // namespace test

Key_objects &key_objects() {
  return test::fake_objects();
}

}  // namespace optee_crypto

extern "C" void utee_panic(uint32_t code) {
  throw optee_crypto::test::Panic{code};
}
