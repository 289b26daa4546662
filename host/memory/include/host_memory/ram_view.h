// The machine process's view of physical RAM: the RAM memfd mapped
// read-write at an address aligned to 1 GiB (so that naturally aligned RAM
// ranges are naturally aligned here too, for large flexpages).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::memory {

class Ram_view {
 public:
  // Maps `size` bytes of `fd` (not owned). Throws std::runtime_error.
  Ram_view(int fd, uint64_t size);
  ~Ram_view();
  Ram_view(const Ram_view &) = delete;
  Ram_view &operator=(const Ram_view &) = delete;

  uint8_t *base() const { return base_; }
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // The bytes of [ram, ram + len), or nullptr when that is not inside RAM.
  [[nodiscard]] uint8_t *at(uint64_t ram, uint64_t len) const;
  // Zeroes [ram, ram + len) and gives its memory back to the host.
  void discard(uint64_t ram, uint64_t len) const;

 private:
  int fd_;
  uint64_t size_;
  uint8_t *base_ = nullptr;
};

}  // namespace host::memory
