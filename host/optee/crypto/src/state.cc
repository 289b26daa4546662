/*
 * Keeps the table from handles to cryptographic states and the small helpers the calls share:
 * attribute reads, the mapping of Status to result codes and lookups in parameter arrays. The
 * table owns each state from add_state() until remove_state() hands it back. One mutex guards the
 * table, not the states in it.
 */
#include "state.h"

#include <map>

#include "optee_crypto/key_objects.h"

namespace optee_crypto {
namespace {

struct Table {
  std::mutex lock;  // guards states and next
  std::map<utee_handle, std::unique_ptr<Crypto_state>> states;
};

Table &table() {
  static Table t;
  return t;
}

}  // namespace

// The reference outlives the lock. Other insertions do not move the record, as the map holds
// pointers, but it ends with the owner that remove_state() returns.
Crypto_state &state_of(utee_handle h) {
  Table &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.states.find(h);
  if (it == t.states.end()) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  return *it->second;
}

utee_handle add_state(std::unique_ptr<Crypto_state> s) {
  Table &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // State handles come from the same source as object handles. Zero is skipped because it stands
  // for no object in the functions below.
  utee_handle h = key_objects().new_handle();
  while (h == 0 || t.states.count(h) != 0)
    h = key_objects().new_handle();
  t.states.emplace(h, std::move(s));
  return h;
}

// Ownership moves to the caller, so the state is destroyed after the lock is released.
std::unique_ptr<Crypto_state> remove_state(utee_handle h) {
  Table &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.states.find(h);
  if (it == t.states.end()) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  auto s = std::move(it->second);
  t.states.erase(it);
  return s;
}

uint32_t read_attribute(utee_handle obj, uint32_t id, Secret *out) {
  if (obj == 0) return UTEE_ERROR_BAD_STATE;
  utee_object_info info{};
  if (uint32_t r = key_objects().info(obj, &info); r != UTEE_SUCCESS) return r;
  if (!(info.handle_flags & UTEE_HANDLE_FLAG_INITIALIZED)) return UTEE_ERROR_BAD_STATE;
  return key_objects().attribute(obj, id, out);
}

uint32_t object_type(utee_handle obj) {
  utee_object_info info{};
  if (obj == 0 || key_objects().info(obj, &info) != UTEE_SUCCESS) return 0;
  return info.object_type;
}

uint32_t to_result(Status s) {
  switch (s) {
    case Status::ok:
      return UTEE_SUCCESS;
    case Status::bad_parameters:
      return UTEE_ERROR_BAD_PARAMETERS;
    case Status::bad_state:
      return UTEE_ERROR_BAD_STATE;
    case Status::short_buffer:
      return UTEE_ERROR_SHORT_BUFFER;
    case Status::not_supported:
      return UTEE_ERROR_NOT_SUPPORTED;
    case Status::mac_invalid:
      return UTEE_ERROR_MAC_INVALID;
    case Status::signature_invalid:
      return UTEE_ERROR_SIGNATURE_INVALID;
    case Status::out_of_memory:
      return UTEE_ERROR_OUT_OF_MEMORY;
    case Status::failed:
      return UTEE_ERROR_GENERIC;
  }
  return UTEE_ERROR_GENERIC;
}

// With duplicate ids the first entry wins.
const utee_attribute *Params::find(uint32_t id) const {
  for (uint32_t i = 0; i < count; ++i)
    if (attrs[i].attribute_id == id) return &attrs[i];
  return nullptr;
}

// Here a holds the address and b the length. An id with the value flag gives an empty view, as its
// a is a number and no pointer.
Byte_view Params::ref(uint32_t id) const {
  const utee_attribute *a = find(id);
  if (!a || (id & UTEE_ATTR_FLAG_VALUE) || a->b == 0) return {};
  return Byte_view(reinterpret_cast<const uint8_t *>(uintptr_t(a->a)), size_t(a->b));
}

// Leaves *v untouched when it returns false.
bool Params::value(uint32_t id, uint32_t *v) const {
  const utee_attribute *a = find(id);
  if (!a || !(id & UTEE_ATTR_FLAG_VALUE)) return false;
  *v = uint32_t(a->a);
  return true;
}

}  // namespace optee_crypto
