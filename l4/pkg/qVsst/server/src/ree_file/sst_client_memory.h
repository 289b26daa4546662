// A storage client's memory as the back ends reach it: the pages of one
// buffer of the client, mapped into the server for one operation.
//
// The core's client record implements it (the TA's user-map dataspace,
// attached page-wise); tests implement it over their own memory.
#pragma once

#include <cstdint>

namespace qvsst {

class Client_memory {
 public:
  virtual ~Client_memory() = default;
  // Maps the client's bytes [va, va + len) writable, in place; *out is
  // their address in the server. len is never 0 and va + len never
  // overflows (the callers check both). 0, or -1 (logged by the mapper).
  [[nodiscard]] virtual int map_user_buffer(uint8_t **out, uint64_t va, uint64_t len) = 0;
  // Ends the mapping that holds addr. 0, or -1.
  virtual int unmap_user_buffer(uint8_t *addr) = 0;
};

// One mapping for the length of a scope.
class Mapped_user_buffer {
 public:
  explicit Mapped_user_buffer(Client_memory &mem) : mem_(mem) {}
  ~Mapped_user_buffer() { release(); }
  Mapped_user_buffer(const Mapped_user_buffer &) = delete;
  Mapped_user_buffer &operator=(const Mapped_user_buffer &) = delete;

  [[nodiscard]] int map(uint64_t va, uint64_t len) {
    release();
    return mem_.map_user_buffer(&addr_, va, len) == 0 && addr_ ? 0 : (addr_ = nullptr, -1);
  }
  // 0, or -1 when the unmap failed (the mapping is gone either way).
  int release() {
    if (!addr_) return 0;
    uint8_t *a = addr_;
    addr_ = nullptr;
    return mem_.unmap_user_buffer(a);
  }
  [[nodiscard]] uint8_t *data() const { return addr_; }

 private:
  Client_memory &mem_;
  uint8_t *addr_ = nullptr;
};

}  // namespace qvsst
