// The security manager's I/O arena: the one range of its memory that the
// storage server may reach through the user-map dataspace. Every buffer
// whose address goes to the storage server (the block cache's blocks, the
// runs of bind data, the zero buffer, the storage library's bounce buffer)
// comes from here; nothing else of the task's memory (keys, certificates,
// images) is ever mapped to another task.
//
// The arena is a fixed set of pages reserved at first use, handed out in
// units of 256 bytes. Allocation and release take the arena's own lock;
// buffers are zeroed when handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace secmgr {

class Io_arena {
 public:
  static constexpr std::size_t kUnit = 256;
  static constexpr std::size_t kBytes = 1u << 20;

  // The program's arena (the pages are reserved on first use).
  static Io_arena &instance();

  // `bytes` zeroed bytes (rounded up to whole units), or null when the
  // arena is full or bytes is 0.
  [[nodiscard]] void *alloc(std::size_t bytes) noexcept;
  // Gives back a buffer of alloc (null is ignored); its bytes are zeroed.
  void free(void *p) noexcept;

  // True when [addr, addr + len) lies inside the arena's pages.
  [[nodiscard]] bool contains(std::uintptr_t addr, std::size_t len) const noexcept;
  [[nodiscard]] std::uintptr_t base() const noexcept { return base_; }
  [[nodiscard]] std::size_t units_in_use() const noexcept;

 private:
  Io_arena();
  std::uintptr_t base_ = 0;
};

// An arena buffer owned by its holder.
class Io_buffer {
 public:
  Io_buffer() noexcept = default;
  explicit Io_buffer(std::size_t bytes) noexcept
      : p_(static_cast<std::uint8_t *>(Io_arena::instance().alloc(bytes))), n_(p_ ? bytes : 0) {}
  ~Io_buffer() { Io_arena::instance().free(p_); }
  Io_buffer(const Io_buffer &) = delete;
  Io_buffer &operator=(const Io_buffer &) = delete;
  Io_buffer(Io_buffer &&o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  Io_buffer &operator=(Io_buffer &&o) noexcept {
    if (this != &o) {
      Io_arena::instance().free(p_);
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  [[nodiscard]] std::uint8_t *data() const noexcept { return p_; }
  [[nodiscard]] std::size_t size() const noexcept { return n_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  std::uint8_t *p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace secmgr
