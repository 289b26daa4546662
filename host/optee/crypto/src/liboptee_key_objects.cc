// The key objects of the states in liboptee's object model.
#include <optee/object.h>
#include <utee_syscalls.h>

#include "optee_crypto/key_objects.h"

namespace optee_crypto {
namespace {

// Joins the crypto code to liboptee's objects: info and close go straight to the system calls,
// while attribute and set_secret work on the object itself under the object lock.
class Liboptee_key_objects final : public Key_objects {
 public:
  uint32_t info(utee_handle obj, utee_object_info *info) override {
    return utee_cryp_obj_get_info(obj, info);
  }

  uint32_t attribute(utee_handle obj, uint32_t id, Secret *value) override {
    // Held until the value is copied, since a points into the object. The mutex is recursive, so a
    // thread that already holds it can enter.
    std::lock_guard<std::recursive_mutex> g(optee::object_lock());
    const std::shared_ptr<optee::Object> o = optee::object_or_panic(obj);
    if (!o->initialized()) return UTEE_ERROR_BAD_STATE;
    const optee::Attribute *a = o->find(id);
    if (!a) return UTEE_ERROR_ITEM_NOT_FOUND;
    // A value attribute becomes eight bytes, a before b, both little-endian: a = 0x01020304 starts
    // the result with 04 03 02 01.
    if (a->is_value()) {
      value->resize(8);
      for (int i = 0; i < 4; ++i) {
        (*value)[i] = uint8_t(a->a >> (8 * i));
        (*value)[4 + i] = uint8_t(a->b >> (8 * i));
      }
    } else {
      value->assign(a->bytes.begin(), a->bytes.end());
    }
    return UTEE_SUCCESS;
  }

  uint32_t close(utee_handle obj) override { return utee_cryp_obj_close(obj); }

  uint32_t set_secret(utee_handle obj, Byte_view secret) override {
    std::lock_guard<std::recursive_mutex> g(optee::object_lock());
    const std::shared_ptr<optee::Object> o = optee::object_or_panic(obj);
    return optee::set_derived_secret(*o, secret);
  }

  utee_handle new_handle() override { return optee::new_handle(); }
};

}  // namespace

Key_objects &key_objects() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers.
  static Liboptee_key_objects k;
  return k;
}

}  // namespace optee_crypto
