// Views of one notification ring in the queue memory.
//
// The capacity and producer index in a ring's header come from the normal
// world and are checked at every look: 1 <= capacity <= (region - 64) / 64
// and every index < capacity. A ring that fails the check is treated as
// empty (inbound) or refuses the entry (out ring), so no access ever leaves
// the ring's region. The producer index is read with acquire before the
// entry words; our out-ring producer index is published with release after
// them.
//
// Thread safety: none inside. An Nq_reader belongs to the one thread that
// drains its ring; an Nq_writer is guarded by its owner's lock.
#pragma once

#include <cstdint>
#include <optional>

#include "nq_wire.h"
#include "shared_mem.h"

namespace qvgate {

enum class Ring_fault {
  none,
  capacity_zero,          // header capacity 0
  capacity_too_large,     // more entries than the region holds
  producer_out_of_range,  // header producer index >= capacity
  index_out_of_range,     // our own index >= capacity (the capacity shrank)
};

[[nodiscard]] const char *ring_fault_text(Ring_fault f);

// One look at a header.
struct Ring_look {
  uint64_t capacity = 0;
  uint64_t producer = 0;
  Ring_fault fault = Ring_fault::none;
};

class Nq_ring {
 public:
  // A ring over `region`; refused when the region cannot hold a header and
  // one entry.
  [[nodiscard]] static std::optional<Nq_ring> make(Shared_span region);

  [[nodiscard]] uint64_t region_size() const { return region_.size(); }
  [[nodiscard]] uint64_t max_capacity() const { return (region_.size() - kNqHeaderSize) / kNqEntrySize; }

  // Reads capacity and producer once each and checks them and `index`.
  [[nodiscard]] Ring_look look(uint64_t index) const;
  // Reads only the capacity (for the out ring, whose producer is ours).
  [[nodiscard]] Ring_look look_capacity(uint64_t index) const;

  // Entry `i` (i < max_capacity(); callers check against the capacity).
  [[nodiscard]] Nq_entry load_entry(uint64_t i) const;
  void store_entry(uint64_t i, const Nq_entry &e) const;
  void store_producer(uint64_t index) const;

 private:
  explicit Nq_ring(Shared_span region) : region_(region) {}
  [[nodiscard]] Ring_fault check_capacity(uint64_t capacity) const;

  Shared_span region_;
};

// The reader of an inbound ring (command or synchronous).
class Nq_reader {
 public:
  explicit Nq_reader(Nq_ring ring) : ring_(ring) {}

  struct Drain_result {
    uint64_t taken = 0;  // entries handed to the handler
    Ring_look last;      // the last look at the header
  };

  // Hands every entry published since the last drain to `handle`, oldest
  // first, reading the header again before each one; stops at the first
  // bad look and after as many entries as the ring holds, so a producer
  // that keeps writing cannot hold the reader.
  template <typename F>
  Drain_result drain(F &&handle) {
    Drain_result r;
    uint64_t limit = 0;
    for (;;) {
      r.last = ring_.look(index_);
      if (r.last.fault != Ring_fault::none) break;
      if (r.taken == 0 || r.last.capacity < limit) limit = r.last.capacity;
      if (r.taken >= limit || index_ == r.last.producer) break;
      Nq_entry e = ring_.load_entry(index_);
      index_ = (index_ + 1) % r.last.capacity;
      ++r.taken;
      handle(e);
    }
    return r;
  }

  [[nodiscard]] uint64_t index() const { return index_; }
  [[nodiscard]] const Nq_ring &ring() const { return ring_; }

 private:
  Nq_ring ring_;
  uint64_t index_ = 0;  // consumer index, private
};

// The writer of the out ring. Neither side checks for a full ring: an
// append overwrites the slot at the producer index (the normal world's
// consumer index is not visible to us).
class Nq_writer {
 public:
  explicit Nq_writer(Nq_ring ring) : ring_(ring) {}

  // Writes the entry at the producer index and publishes the next index;
  // on a bad header nothing is written and the fault is returned.
  [[nodiscard]] Ring_look append(const Nq_entry &e);

  [[nodiscard]] uint64_t index() const { return index_; }

 private:
  Nq_ring ring_;
  uint64_t index_ = 0;  // producer index, ours
};

}  // namespace qvgate
