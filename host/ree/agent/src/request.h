// One request in the REE buffer. The request words are copied once at
// construction; every later access of the buffer is bounds-checked by the
// caller with fits() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "ree_agent/vfs_wire.h"

namespace ree_agent {

class Request {
 public:
  Request(uint8_t *buf, size_t size) : buf_(buf), size_(size) {
    if (size_ >= sizeof words_) std::memcpy(&words_, buf_, sizeof words_);
  }

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] uint32_t opcode() const { return words_.opcode; }
  [[nodiscard]] uint32_t total() const { return words_.total_length; }
  [[nodiscard]] uint32_t arg0() const { return words_.arg0; }
  [[nodiscard]] uint32_t arg1() const { return words_.arg1; }
  [[nodiscard]] uint32_t arg2() const { return words_.arg2; }
  [[nodiscard]] uint64_t arg0_u64() const { return uint64_t(words_.arg1) << 32 | words_.arg0; }

  // Whether [off, off + len) lies inside the buffer.
  [[nodiscard]] bool fits(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }
  // The payload of `total` bytes after the header area, if it lies inside.
  [[nodiscard]] bool payload_fits() const { return total() >= ree_vfs::kHeaderArea && fits(0, total()); }
  [[nodiscard]] uint8_t *at(size_t off) const { return buf_ + off; }

  void put_u32(size_t off, uint32_t v) const { std::memcpy(buf_ + off, &v, sizeof v); }
  void put_u64(size_t off, uint64_t v) const { std::memcpy(buf_ + off, &v, sizeof v); }
  [[nodiscard]] uint32_t get_u32(size_t off) const {
    uint32_t v;
    std::memcpy(&v, buf_ + off, sizeof v);
    return v;
  }

  // Reads the payload [0x1000, total) once as out.size() NUL-terminated
  // strings that fill it exactly. 0, -EINVAL (malformed), -EFAULT (beyond
  // the buffer) or -ENAMETOOLONG.
  [[nodiscard]] int strings(std::span<std::string> out) const {
    const uint32_t t = total();
    if (t < ree_vfs::kDataArea + out.size()) return -EINVAL;
    if (!fits(0, t)) return -EFAULT;
    const size_t len = t - ree_vfs::kDataArea;
    if (len > out.size() * ree_vfs::kPathMax) return -ENAMETOOLONG;
    std::string blob(reinterpret_cast<const char *>(buf_ + ree_vfs::kDataArea), len);
    size_t pos = 0;
    for (auto &s : out) {
      const size_t nul = blob.find('\0', pos);
      if (nul == std::string::npos) return -EINVAL;
      if (nul - pos >= ree_vfs::kPathMax) return -ENAMETOOLONG;
      s.assign(blob, pos, nul - pos);
      pos = nul + 1;
    }
    return pos == blob.size() ? 0 : -EINVAL;
  }

 private:
  uint8_t *buf_;
  size_t size_;
  ree_vfs::Request_words words_{};
};

}  // namespace ree_agent
