// The REE buffer as this task sees it: normal-world memory that the agent
// writes while we wait. Every access is bounds-checked against the mapped
// size; every value is read once into a local, never used in place.
#pragma once

#include <cstdint>
#include <cstring>

namespace qvgate {

class Ree_buffer {
 public:
  Ree_buffer() = default;
  Ree_buffer(uint8_t *base, uint64_t size) : base_(base), size_(size) {}

  [[nodiscard]] uint64_t size() const { return size_; }
  [[nodiscard]] bool fits(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }

  // Writes; false (nothing written) for a range outside the buffer.
  bool put(uint64_t off, void const *src, uint64_t len) {
    if (!fits(off, len)) return false;
    if (len) std::memcpy(base_ + off, src, len);
    return true;
  }
  bool put_u32(uint64_t off, uint32_t v) { return put(off, &v, sizeof v); }
  bool put_u64(uint64_t off, uint64_t v) { return put(off, &v, sizeof v); }

  // Reads once into dst; false (dst untouched) outside the buffer.
  bool get(uint64_t off, void *dst, uint64_t len) const {
    if (!fits(off, len)) return false;
    if (len) std::memcpy(dst, base_ + off, len);
    return true;
  }
  [[nodiscard]] int32_t get_s32(uint64_t off) const {
    int32_t v = 0;
    (void)get(off, &v, sizeof v);
    return v;
  }
  [[nodiscard]] uint32_t get_u32(uint64_t off) const {
    uint32_t v = 0;
    (void)get(off, &v, sizeof v);
    return v;
  }
  [[nodiscard]] uint64_t get_u64(uint64_t off) const {
    uint64_t v = 0;
    (void)get(off, &v, sizeof v);
    return v;
  }

 private:
  uint8_t *base_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace qvgate
