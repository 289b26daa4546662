// Memory the normal world shares with us. Its address is not a pointer:
// it cannot be dereferenced, only read and written through the accessors
// below, each of which touches one aligned 64-bit word exactly once (the
// normal world may change any byte at any time, so a value read twice may
// differ). Offsets are checked against the span; a bad offset is our own
// fault and stops the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace qvgate {

class Shared_span {
 public:
  Shared_span() = default;

  // A span of `size` bytes at the mapped address `addr`. Refused: a null
  // or not 8-byte aligned address, a size that is not a multiple of 8, and
  // a range that wraps the address space.
  [[nodiscard]] static std::optional<Shared_span> make(uint64_t addr, uint64_t size) {
    if (addr == 0 || addr % 8 != 0 || size % 8 != 0 || addr + size < addr) return std::nullopt;
    return Shared_span(addr, size);
  }

  [[nodiscard]] uint64_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  // The part [off, off + len); refused when it leaves the span or is not
  // 8-byte aligned.
  [[nodiscard]] std::optional<Shared_span> sub(uint64_t off, uint64_t len) const {
    if (off > size_ || len > size_ - off || off % 8 != 0 || len % 8 != 0) return std::nullopt;
    return Shared_span(addr_ + off, len);
  }

  [[nodiscard]] uint64_t load_acquire(uint64_t off) const {
    return word(off).load(std::memory_order_acquire);
  }
  [[nodiscard]] uint64_t load_relaxed(uint64_t off) const {
    return word(off).load(std::memory_order_relaxed);
  }
  void store_release(uint64_t off, uint64_t v) const { word(off).store(v, std::memory_order_release); }
  void store_relaxed(uint64_t off, uint64_t v) const { word(off).store(v, std::memory_order_relaxed); }

 private:
  Shared_span(uint64_t addr, uint64_t size) : addr_(addr), size_(size) {}

  std::atomic_ref<uint64_t> word(uint64_t off) const {
    if (off % 8 != 0 || off > size_ || size_ - off < 8) std::abort();
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(addr_ + off));
  }

  uint64_t addr_ = 0;
  uint64_t size_ = 0;
};

}  // namespace qvgate
