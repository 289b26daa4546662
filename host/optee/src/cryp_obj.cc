// utee_cryp_obj_*: information, usage, attributes, allocation, population,
// copying and key generation of objects.
#include <cstring>
#include <mutex>

#include <optee/object.h>
#include <utee_syscalls.h>

#include "key_check.h"
#include "keygen.h"
#include "object_types.h"
#include "storage.h"

using optee::Attribute;
using optee::Object;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Only resolves the handle and does not reject persistent objects, so callers test persistent()
// themselves.
std::shared_ptr<Object> transient_or_panic(utee_handle h) {
  std::shared_ptr<Object> o = optee::object_or_panic(h);
  return o;
}

}  // namespace

extern "C" {

uint32_t utee_cryp_obj_get_info(utee_handle obj, utee_object_info *info) {
  // Held until return, so that no other thread holding this lock can change or close the object
  // between the lookup and the last use.
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = optee::object_or_panic(obj);
  // The handle is resolved first, so a bad handle panics before a null `info` does. The code below
  // relies on utee_panic not returning.
  if (info == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  if (o->persistent()) return optee::persistent_info(*o, *info);
  // Value-initialised, so fields not set below reach the caller as zero.
  utee_object_info i{};
  i.object_type = o->type();
  i.object_size = o->key_size();
  i.max_object_size = o->max_size();
  i.object_usage = o->usage();
  i.handle_flags = o->initialized() ? UTEE_HANDLE_FLAG_INITIALIZED : 0;
  *info = i;
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_restrict_usage(utee_handle obj, uint32_t usage) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = optee::object_or_panic(obj);
  if (o->persistent()) return optee::persistent_restrict_usage(*o, usage);
  o->restrict_usage(usage);
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_get_attr(utee_handle obj, uint32_t id, void *buffer, uint64_t *size) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = optee::object_or_panic(obj);
  // A null size pointer is an error return here, not a panic as for the null `info` in get_info.
  if (size == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  if (!o->initialized()) return UTEE_ERROR_BAD_STATE;
  const Attribute *a = o->find(id);
  if (a == nullptr) return UTEE_ERROR_ITEM_NOT_FOUND;
  // Public attributes can be read from any initialized object; the others need the extractable
  // usage. An absent attribute has already been reported as not found, whatever the usage.
  if ((id & UTEE_ATTR_FLAG_PUBLIC) == 0 && (o->usage() & UTEE_USAGE_EXTRACTABLE) == 0)
    return UTEE_ERROR_ACCESS_DENIED;
  std::uint8_t value[8];
  const std::uint8_t *src = a->bytes.data();
  std::size_t len = a->bytes.size();
  // A value attribute has no byte buffer, so its two words are laid out as 8 bytes, a first, in
  // host byte order.
  if (a->is_value()) {
    std::memcpy(value, &a->a, 4);
    std::memcpy(value + 4, &a->b, 4);
    src = value;
    len = sizeof value;
  }
  // The capacity must be saved before *size is overwritten with the needed length. With a 32-byte
  // attribute and *size 16, the caller gets SHORT_BUFFER, *size 32 and an untouched buffer, and
  // can retry.
  const std::uint64_t cap = *size;
  *size = len;
  if (cap < len) return UTEE_ERROR_SHORT_BUFFER;
  // Tested after the capacity, so a null buffer with *size 0 works as a size query. Null with
  // enough claimed capacity is an error.
  if (len != 0 && buffer == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  if (len != 0) std::memcpy(buffer, src, len);
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_close(utee_handle obj) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = optee::object_or_panic(obj);
  // Runs while the object is still registered under its handle. The local shared_ptr keeps the
  // object alive until return, even after remove_object.
  if (o->persistent()) optee::persistent_close(*o);
  (void)optee::remove_object(obj);
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_alloc(uint32_t type, uint32_t max_size, utee_handle *obj) {
  if (obj == nullptr) utee_panic(UTEE_ERROR_BAD_PARAMETERS);
  const optee::Type_info *t = optee::type_info(type);
  if (t == nullptr || !t->size_ok(max_size)) return UTEE_ERROR_NOT_SUPPORTED;
  std::shared_ptr<Object> o;
  try {
    // Built before the lock is taken, so the allocation does not hold up other threads. *obj is
    // written only on success.
    o = std::make_shared<Object>(type, max_size);
  } catch (const std::bad_alloc &) {
    return UTEE_ERROR_OUT_OF_MEMORY;
  }
  Guard g(optee::object_lock());
  *obj = optee::add_object(std::move(o));
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_reset(utee_handle obj) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = transient_or_panic(obj);
  if (o->persistent()) return UTEE_ERROR_BAD_STATE;
  o->reset();
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_populate(utee_handle obj, const utee_attribute *attrs, uint32_t count) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = transient_or_panic(obj);
  // A key can be set only once; utee_cryp_obj_reset has to come before another populate.
  if (o->persistent() || o->initialized()) return UTEE_ERROR_BAD_STATE;
  const optee::Type_info *t = optee::type_info(o->type());
  if (t == nullptr) return UTEE_ERROR_BAD_STATE;
  std::vector<Attribute> list;
  std::uint32_t r = optee::copy_attributes(attrs, count, list);
  std::uint32_t key_size = 0;
  // The key size is worked out from the attributes. The object is changed only by set_key, after
  // both steps have passed, so a failed populate leaves it empty.
  if (r == UTEE_SUCCESS) r = optee::check_key(*t, o->max_size(), list, key_size);
  if (r != UTEE_SUCCESS) return r;
  o->set_key(std::move(list), key_size);
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_copy(utee_handle dst, utee_handle src) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> d = optee::object_or_panic(dst);
  const std::shared_ptr<Object> s = optee::object_or_panic(src);
  // Copying an object onto itself always ends here, since it cannot be both empty and initialized.
  if (d->persistent() || d->initialized() || !s->initialized()) return UTEE_ERROR_BAD_STATE;
  const optee::Type_info *ts = optee::type_info(s->type());
  const optee::Type_info *td = optee::type_info(d->type());
  if (ts == nullptr || td == nullptr) return UTEE_ERROR_BAD_PARAMETERS;
  // Compares the actual key, not the source's maximum: a 2048-bit key held in a 4096-bit object
  // fits a destination made for 2048 bits.
  if (s->key_size() > d->max_size()) return UTEE_ERROR_BAD_PARAMETERS;
  std::vector<Attribute> attrs;
  if (d->type() == s->type()) {
    attrs = s->attributes();
  } else if (ts->public_type == d->type()) {
    // A key pair into its public type: the public parts only.
    for (const optee::Attr_spec &spec : td->attrs)
      if (const Attribute *a = s->find(spec.id)) attrs.push_back(*a);
  } else {
    return UTEE_ERROR_BAD_PARAMETERS;
  }
  d->set_key(std::move(attrs), s->key_size());
  // Applies the source's usage to the destination too, so that the copy does not skip the
  // restrictions set on the original.
  d->restrict_usage(s->usage());
  return UTEE_SUCCESS;
}

uint32_t utee_cryp_obj_generate_key(utee_handle obj, uint32_t key_size, const utee_attribute *params,
                                    uint32_t count) {
  Guard g(optee::object_lock());
  const std::shared_ptr<Object> o = transient_or_panic(obj);
  if (o->persistent() || o->initialized()) return UTEE_ERROR_BAD_STATE;
  const optee::Type_info *t = optee::type_info(o->type());
  if (t == nullptr) return UTEE_ERROR_BAD_STATE;
  // The size must be one the type allows and must also fit this object, which may have been
  // allocated for less than the type's largest key.
  if (!t->size_ok(key_size) || key_size > o->max_size()) return UTEE_ERROR_BAD_PARAMETERS;
  std::vector<Attribute> in, out;
  std::uint32_t r = optee::copy_attributes(params, count, in);
  if (r == UTEE_SUCCESS) r = optee::generate_key(*t, key_size, in, out);
  if (r != UTEE_SUCCESS) return r;
  // `out` is stored directly, without check_key, so generate_key must deliver a complete attribute
  // list.
  o->set_key(std::move(out), key_size);
  return UTEE_SUCCESS;
}

}  // extern "C"
