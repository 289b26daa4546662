// A small object store for the calls' tests: key objects with their type,
// size and attributes, utee_panic as an exception, and a record of closes.
#pragma once

#include <map>
#include <set>

#include <utee_syscalls.h>

#include "optee_crypto/key_objects.h"

namespace optee_crypto::test {

struct Panic {
  uint32_t code;
};

struct Fake_object {
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t max_size = 0;
  bool initialized = false;
  std::map<uint32_t, Bytes> attrs;
};

class Fake_key_objects : public Key_objects {
 public:
  utee_handle add(Fake_object o) {
    objects_[next_] = std::move(o);
    return next_++;
  }
  Fake_object &get(utee_handle h) { return objects_.at(h); }
  bool closed(utee_handle h) const { return closed_.count(h) != 0; }
  void clear() {
    objects_.clear();
    closed_.clear();
  }

  uint32_t info(utee_handle obj, utee_object_info *info) override;
  uint32_t attribute(utee_handle obj, uint32_t id, Secret *value) override;
  uint32_t close(utee_handle obj) override;
  uint32_t set_secret(utee_handle obj, Byte_view secret) override;
  utee_handle new_handle() override { return next_++; }

 private:
  std::map<utee_handle, Fake_object> objects_;
  std::set<utee_handle> closed_;
  utee_handle next_ = 0x100;
};

Fake_key_objects &fake_objects();

}  // namespace optee_crypto::test
