/*
 * Simulates key objects with plain numbers for handles and a map from handle to attributes.
 * install_key_script() has to run first, because it empties the map and hooks the scripted calls;
 * keys then enter through make_key() or the scripted allocation. Closing only marks an entry, so a
 * test can still inspect a key after its release.
 */
#include "crypto_object_fakes.h"

#include <utee_scripted.h>

#include <cstdint>

namespace gp_test {
namespace {

// One counter serves make_key() and obj_alloc, so their handles stay distinct until the script is
// installed again.
utee_handle g_next = 0x7000;

TEE_ObjectHandle as_handle(utee_handle h) {
  return reinterpret_cast<TEE_ObjectHandle>(uintptr_t(h));
}

Fake_key *lookup(utee_handle h) {
  // find() is used because operator[] would add an entry for an unknown handle.
  auto it = fake_keys().find(as_handle(h));
  return it == fake_keys().end() ? nullptr : &it->second;
}

}  // namespace

std::map<TEE_ObjectHandle, Fake_key> &fake_keys() {
  static std::map<TEE_ObjectHandle, Fake_key> k;
  return k;
}

TEE_ObjectHandle make_key(uint32_t type, uint32_t size, uint32_t usage) {
  Fake_key k;
  k.type = type;
  k.max_size = k.size = size;
  k.usage = usage;
  k.initialized = true;
  const TEE_ObjectHandle h = as_handle(g_next++);
  fake_keys()[h] = k;
  return h;
}

void install_key_script() {
  fake_keys().clear();
  g_next = 0x7000;
  auto &s = utee_scripted::script();
  s.obj_alloc = [](uint32_t type, uint32_t max, utee_handle *obj) {
    Fake_key k;
    k.type = type;
    k.max_size = max;
    *obj = g_next++;
    fake_keys()[as_handle(*obj)] = k;
    return uint32_t(TEE_SUCCESS);
  };
  s.obj_get_info = [](utee_handle h, utee_object_info *info) {
    Fake_key *k = lookup(h);
    if (!k) return uint32_t(TEE_ERROR_BAD_PARAMETERS);
    // A test can make a known key fail here; info is then left untouched.
    if (k->info_result != TEE_SUCCESS) return k->info_result;
    *info = utee_object_info{};
    info->object_type = k->type;
    info->object_size = k->size;
    info->max_object_size = k->max_size;
    info->object_usage = k->usage;
    info->handle_flags = k->initialized ? TEE_HANDLE_FLAG_INITIALIZED : 0;
    return uint32_t(TEE_SUCCESS);
  };
  s.obj_reset = [](utee_handle h) {
    Fake_key *k = lookup(h);
    k->initialized = false;
    k->size = 0;
    k->copied_from = TEE_HANDLE_NULL;
    return uint32_t(TEE_SUCCESS);
  };
  // Both handles must be in the table. The destination keeps its own type, usage and maximum size.
  s.obj_copy = [](utee_handle dst, utee_handle src) {
    Fake_key *d = lookup(dst), *from = lookup(src);
    d->size = from->size;
    d->initialized = true;
    d->copied_from = as_handle(src);
    return uint32_t(TEE_SUCCESS);
  };
  s.obj_close = [](utee_handle h) {
    if (Fake_key *k = lookup(h)) k->closed = true;
    return uint32_t(TEE_SUCCESS);
  };
}

}  // namespace gp_test
