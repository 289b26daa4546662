// A lock-free allocator of capability slots [first, first + count): one bit
// per slot in an array of atomic words.
#pragma once

#include <atomic>
#include <cstdint>

#include <l4/sys/types.h>

namespace host_runtime {

class Slot_allocator {
 public:
  static constexpr uint64_t kMaxSlots = 1u << 20;

  // count is clamped to [1, kMaxSlots]. Allocation of the bitmap failing
  // leaves an allocator that has no slots.
  Slot_allocator(uint64_t first_slot, uint64_t count) noexcept;
  ~Slot_allocator();
  Slot_allocator(const Slot_allocator &) = delete;
  Slot_allocator &operator=(const Slot_allocator &) = delete;

  // The lowest free slot's capability index, or L4_INVALID_CAP.
  [[nodiscard]] l4_cap_idx_t alloc() noexcept;
  // false (and nothing changes) for an index outside the range, with
  // bits below the slot set, or a slot that is not allocated.
  [[nodiscard]] bool free(l4_cap_idx_t cap) noexcept;
  [[nodiscard]] unsigned used() const noexcept { return used_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t first() const noexcept { return first_; }
  [[nodiscard]] uint64_t count() const noexcept { return count_; }

 private:
  uint64_t first_;
  uint64_t count_;
  uint64_t words_;
  std::atomic<uint64_t> *bits_;
  std::atomic<unsigned> used_{0};
};

// The slot count for the process's allocator: L4HOST_CAP_SLOTS when it is
// a number in [1, kMaxSlots], else 4096.
[[nodiscard]] uint64_t configured_slot_count(const char *env_value) noexcept;

}  // namespace host_runtime
