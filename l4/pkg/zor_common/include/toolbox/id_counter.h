// Source of 32-bit ids for the unsigned-keyed dictionaries (contexts,
// sessions, bridges).
//
// Every draw returns a value no other draw returns until the counter wraps
// after 2^32 draws; 0 is never handed out as an id. Skipping ids that are
// still live is the dictionary's part (Dict::insert_new_id), which checks
// each candidate against its items under its own lock. The counter itself
// is lock-free, so one counter may serve several dictionaries.
#pragma once

#include <atomic>
#include <cstdint>

namespace ToolBox {

class Id_counter {
 public:
  Id_counter() = default;
  // Start after `last`, for tests of the wrap-around.
  explicit Id_counter(std::uint32_t last) : last_(last) {}
  Id_counter(const Id_counter &) = delete;
  Id_counter &operator=(const Id_counter &) = delete;

  // The next candidate, never 0. Consecutive draws are distinct except
  // across a full wrap of the 32-bit space.
  [[nodiscard]] std::uint32_t draw() {
    for (;;) {
      std::uint32_t id = last_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (id != 0) return id;
    }
  }

 private:
  std::atomic<std::uint32_t> last_{0};
};

}  // namespace ToolBox
