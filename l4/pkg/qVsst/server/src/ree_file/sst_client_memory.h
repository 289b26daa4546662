// A storage client's memory as the back ends reach it: the pages of one
// buffer of the client, mapped into the server for one operation.
//
// Record_memory maps through the client record's user-map windows (the
// program's path); tests bring their own memory.
#pragma once

#include <cstdint>

#include "client.h"

namespace sst {

class Client_memory {
 public:
  virtual ~Client_memory() = default;
  // Maps the client's bytes [va, va + len) writable, in place; *out is
  // their address in the server. len is never 0 and va + len never
  // overflows (the callers check both). 0, or -1 (logged by the mapper).
  [[nodiscard]] virtual int map(uint8_t **out, uint64_t va, uint64_t len) = 0;
  // Ends the mapping that holds addr. 0, or -1.
  virtual int unmap(uint8_t *addr) = 0;
};

// The client's buffers through map_user_buffer / unmap_user_buffer.
class Record_memory final : public Client_memory {
 public:
  explicit Record_memory(sst_storage_client &c) : c_(c) {}
  [[nodiscard]] int map(uint8_t **out, uint64_t va, uint64_t len) override;
  int unmap(uint8_t *addr) override;

 private:
  sst_storage_client &c_;
};

// One mapping for the length of a scope.
class Mapped_user_buffer {
 public:
  explicit Mapped_user_buffer(Client_memory &mem) : mem_(mem) {}
  ~Mapped_user_buffer() { (void)release(); }
  Mapped_user_buffer(const Mapped_user_buffer &) = delete;
  Mapped_user_buffer &operator=(const Mapped_user_buffer &) = delete;

  // 0, or -1 (nothing mapped then).
  [[nodiscard]] int map(uint64_t va, uint64_t len);
  // 0, or -1 when the unmap failed (the mapping is forgotten either way).
  int release();
  [[nodiscard]] uint8_t *data() const { return addr_; }

 private:
  Client_memory &mem_;
  uint8_t *addr_ = nullptr;
};

}  // namespace sst
