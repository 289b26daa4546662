// Objects and the handle table.
#include <optee/object.h>

#include <map>

#include <mbedtls/platform_util.h>
#include <utee_syscalls.h>

#include "object_types.h"

namespace optee {

// Wipes the value before its memory is freed. An empty vector, such as one moved from, has nothing
// to wipe.
Attribute::~Attribute() {
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

const Attribute *find_attribute(std::span<const Attribute> attrs, std::uint32_t id) {
  for (const Attribute &a : attrs)
    if (a.id == id) return &a;
  return nullptr;
}

const Attribute *Object::find(std::uint32_t id) const {
  return find_attribute(attrs_, id);
}

// The span points into the stored attribute, so it must not be used after set_key() or reset(). A
// missing attribute and one without bytes both give an empty span.
std::span<const std::uint8_t> Object::bytes(std::uint32_t id) const {
  const Attribute *a = find(id);
  return a ? std::span<const std::uint8_t>(a->bytes) : std::span<const std::uint8_t>();
}

void Object::set_key(std::vector<Attribute> attrs, std::uint32_t key_size) {
  attrs_ = std::move(attrs);
  key_size_ = key_size;
  initialized_ = true;
}

void Object::reset() {
  // Destroying the attributes wipes their bytes. The type and the maximum size are not touched, so
  // the object can be filled again.
  attrs_.clear();
  key_size_ = 0;
  usage_ = UTEE_USAGE_DEFAULT;
  initialized_ = false;
}

namespace {

// Guarded by object_lock().
std::map<utee_handle, std::shared_ptr<Object>> g_objects;

}  // namespace

std::recursive_mutex &object_lock() {
  static std::recursive_mutex mu;
  return mu;
}

utee_handle new_handle() {
  // One counter for every kind of handle, so no two live handles are equal.
  static std::mutex mu;
  static utee_handle next = 1;
  std::lock_guard<std::mutex> g(mu);
  const utee_handle h = next;
  // The counter skips 0 when it wraps, because 0 means "no object" to callers such as
  // utee_storage_obj_create.
  next = next == 0xFFFFFFFFu ? 1 : next + 1;
  return h;
}

utee_handle add_object(std::shared_ptr<Object> o) {
  utee_handle h = new_handle();
  // After a wrap the counter can reach a number that still names an object, so it draws until one
  // is free.
  while (g_objects.count(h) != 0)
    h = new_handle();
  g_objects.emplace(h, std::move(o));
  return h;
}

std::shared_ptr<Object> find_object(utee_handle h) {
  auto it = g_objects.find(h);
  return it == g_objects.end() ? nullptr : it->second;
}

// Callers use the result without a null check, which holds only because utee_panic does not
// return.
std::shared_ptr<Object> object_or_panic(utee_handle h) {
  std::shared_ptr<Object> o = find_object(h);
  if (!o) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  return o;
}

// Drops the table's reference only; a caller that still holds the shared_ptr keeps the object
// alive.
bool remove_object(utee_handle h) {
  return g_objects.erase(h) != 0;
}

std::uint32_t set_derived_secret(Object &o, std::span<const std::uint8_t> secret) {
  if (o.persistent() || o.initialized() || o.type() != UTEE_TYPE_GENERIC_SECRET) return UTEE_ERROR_BAD_STATE;
  // The maximum size is in bits: an object of 256 bits takes 1 to 32 bytes, and 33 are refused.
  if (secret.empty() || secret.size() > o.max_size() / 8) return UTEE_ERROR_BAD_PARAMETERS;
  Attribute a;
  a.id = UTEE_ATTR_SECRET_VALUE;
  a.bytes.assign(secret.begin(), secret.end());
  std::vector<Attribute> attrs;
  attrs.push_back(std::move(a));
  o.set_key(std::move(attrs), std::uint32_t(secret.size() * 8));
  return UTEE_SUCCESS;
}

}  // namespace optee
