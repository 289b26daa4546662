// liboptee's objects: transient key containers and open persistent
// objects, as the utee_cryp_obj_* and utee_storage_* calls keep them and
// the cryptographic calls read them (the key objects of a state).
//
// Every utee call that touches objects holds object_lock() for its whole
// run; code that reaches an Object through find_object() must hold it too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <utee_types.h>

namespace optee {

// One attribute: a reference attribute's bytes (big-endian numbers for
// keys), or a value attribute's two values (UTEE_ATTR_FLAG_VALUE in id).
struct Attribute {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t a = 0;
  std::uint32_t b = 0;

  Attribute() = default;
  Attribute(const Attribute &) = default;
  Attribute(Attribute &&) = default;
  Attribute &operator=(const Attribute &) = default;
  Attribute &operator=(Attribute &&) = default;
  ~Attribute();  // wipes the bytes

  [[nodiscard]] bool is_value() const { return (id & UTEE_ATTR_FLAG_VALUE) != 0; }
};

// The first attribute `id` of `attrs`; nullptr when there is none.
[[nodiscard]] const Attribute *find_attribute(std::span<const Attribute> attrs, std::uint32_t id);

struct Persistent_object;  // storage.h

class Object {
 public:
  Object(std::uint32_t type, std::uint32_t max_size) : type_(type), max_size_(max_size) {}

  [[nodiscard]] std::uint32_t type() const { return type_; }
  [[nodiscard]] std::uint32_t max_size() const { return max_size_; }
  [[nodiscard]] std::uint32_t key_size() const { return key_size_; }
  [[nodiscard]] std::uint32_t usage() const { return usage_; }
  [[nodiscard]] bool initialized() const { return initialized_; }
  [[nodiscard]] bool persistent() const { return persistent_ != nullptr; }
  [[nodiscard]] const std::vector<Attribute> &attributes() const { return attrs_; }

  // The attribute `id`; nullptr when the object has none.
  [[nodiscard]] const Attribute *find(std::uint32_t id) const;
  // A reference attribute's bytes; empty when absent.
  [[nodiscard]] std::span<const std::uint8_t> bytes(std::uint32_t id) const;

  // Sets the key: attributes, key size and the initialized state.
  void set_key(std::vector<Attribute> attrs, std::uint32_t key_size);
  // Back to the state after allocation (no key, every usage).
  void reset();
  void restrict_usage(std::uint32_t usage) { usage_ &= usage; }
  void set_usage(std::uint32_t usage) { usage_ = usage; }
  // A persistent object's shape (type, sizes) as stored.
  void set_shape(std::uint32_t type, std::uint32_t max_size) {
    type_ = type;
    max_size_ = max_size;
  }

  // Open persistent objects: the shared object and this handle's own state.
  std::shared_ptr<Persistent_object> persistent_;
  std::uint32_t data_flags = 0;  // the flags it was opened with
  std::uint64_t position = 0;    // data position of this handle

 private:
  std::uint32_t type_;
  std::uint32_t max_size_;
  std::uint32_t key_size_ = 0;
  std::uint32_t usage_ = UTEE_USAGE_DEFAULT;
  bool initialized_ = false;
  std::vector<Attribute> attrs_;
};

// The lock of every object, enumerator and state of the process. It is
// recursive: a call that ends the TA while holding it leaves the TA's
// destroy entry point (run on the same thread) able to take it again.
std::recursive_mutex &object_lock();

// A fresh handle, never 0 and unique among all live handles of any kind
// (objects, enumerators, cryptographic states).
[[nodiscard]] utee_handle new_handle();

// Registers an object and gives its handle.
[[nodiscard]] utee_handle add_object(std::shared_ptr<Object> o);
// The object of `h`; nullptr when `h` names none.
[[nodiscard]] std::shared_ptr<Object> find_object(utee_handle h);
// The object of `h`; a handle that names none ends the TA.
[[nodiscard]] std::shared_ptr<Object> object_or_panic(utee_handle h);
// Forgets `h`; false when it named no object.
bool remove_object(utee_handle h);

// Gives a derived secret to an uninitialized transient generic-secret
// object (key size = 8 x bytes). UTEE_ERROR_BAD_PARAMETERS when it is
// longer than the object's maximum, UTEE_ERROR_BAD_STATE when the object is
// not such an object.
[[nodiscard]] std::uint32_t set_derived_secret(Object &o, std::span<const std::uint8_t> secret);

}  // namespace optee
