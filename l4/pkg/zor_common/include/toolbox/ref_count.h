// ToolBox::Ref_count: the reference count of a record that lookups may
// find while it is dying. A lookup under its dictionary's lock takes its
// reference with try_get, which refuses a count that already reached 0, so
// a record is never revived; whoever's put returns true frees the record.
#pragma once

#include <atomic>
#include <cstdint>

namespace ToolBox {

class Ref_count {
 public:
  explicit Ref_count(std::uint32_t initial = 1) : n_(initial) {}
  Ref_count(const Ref_count &) = delete;
  Ref_count &operator=(const Ref_count &) = delete;

  // +1 unless the count is 0; false then.
  [[nodiscard]] bool try_get() {
    std::uint32_t n = n_.load(std::memory_order_relaxed);
    while (n != 0)
      if (n_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
  }
  // -1; true when this was the last reference.
  [[nodiscard]] bool put() { return n_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  [[nodiscard]] std::uint32_t count() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> n_;
};

}  // namespace ToolBox
