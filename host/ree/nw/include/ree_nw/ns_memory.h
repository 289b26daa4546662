// The normal world's memory: physically contiguous blocks of RAM from the
// machine's physical map, non-secure for the normal world (queue memory,
// pool, REE buffer) and secure for the monitor's boot blocks. The machine
// process reaches them through its view of RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

class Machine;

inline constexpr uint64_t kPageSize = 4096;

// A range of RAM as the normal world sees it.
struct Ns_memory {
  uint8_t *bytes = nullptr;  // the machine process's view
  uint64_t phys = 0;         // physical address of bytes[0]
  uint64_t size = 0;
};

// One block from the machine's allocator; given back on destruction.
// The machine must outlive it.
class Ram_block {
 public:
  enum class Kind { nonsecure, secure };

  Ram_block() = default;
  // `size` bytes (rounded up to pages inside the allocator), zeroed,
  // page-aligned. nullopt with *error when the pool cannot serve it.
  [[nodiscard]] static std::optional<Ram_block> allocate(Machine &m, Kind kind, uint64_t size,
                                                         std::string *error);
  Ram_block(Ram_block &&o) noexcept { *this = std::move(o); }
  Ram_block &operator=(Ram_block &&o) noexcept;
  Ram_block(const Ram_block &) = delete;
  Ram_block &operator=(const Ram_block &) = delete;
  ~Ram_block() { reset(); }

  void reset();
  [[nodiscard]] const Ns_memory &memory() const { return memory_; }
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Machine *machine_ = nullptr;
  Kind kind_ = Kind::nonsecure;
  Ns_memory memory_{};
};

}  // namespace host
