// Views of one notification ring (header + entries) from the normal world.
//
// The normal world sets each ring's capacity itself (format) and keeps its
// own copy; it never trusts the capacity or indices found in the shared
// header afterwards. Every shared field is read once per use through an
// atomic reference: the producer index with acquire, entry words relaxed
// (ordered by that acquire); writes publish with release.
//
// Neither side keeps the other from overrunning a ring (the format has no
// consumer index in shared memory), so:
//  - Nq_producer writes blindly; the caller must bound its entries in
//    flight (Tee_driver_core does, by the echoes it has seen).
//  - Nq_consumer (the out ring) marks every slot it has consumed by writing
//    kConsumedMark into its w0; the secure side never reads the out ring.
//    A slot outside the unread window that is no longer marked was rewritten
//    behind our back: the secure side went round the ring since our last
//    look and entries were lost. That is reported as an overflow.
//
// Thread safety: none inside; a producer or consumer belongs to one thread
// at a time (the driver holds a lock around each).
#pragma once

#include <cstdint>
#include <vector>

#include "ree_driver/nq_wire.h"
#include "ree_driver/queue_layout.h"
#include "ree_driver/status.h"

namespace ree_driver {

class Nq_ring {
 public:
  // Writes the header (capacity for the whole region, producer 0, unused
  // words 0) and marks every entry consumed; producer is stored last, with
  // release. Refused (bad_layout) when the region cannot hold
  // kMinRingCapacity entries or is misaligned.
  [[nodiscard]] static Result<Nq_ring> format(const Region &region);

  [[nodiscard]] uint64_t capacity() const { return capacity_; }
  [[nodiscard]] const Region &region() const { return region_; }

  [[nodiscard]] uint64_t load_producer() const;              // acquire
  void store_producer(uint64_t index);                       // release
  [[nodiscard]] uint64_t load_header_capacity() const;       // what the header says now
  [[nodiscard]] nq::Entry load_entry(uint64_t index) const;  // index < capacity
  void store_entry(uint64_t index, const nq::Entry &e);      // index < capacity
  [[nodiscard]] uint64_t load_code(uint64_t index) const;
  void store_code(uint64_t index, uint64_t code);

  [[nodiscard]] uint64_t next(uint64_t index) const { return index + 1 == capacity_ ? 0 : index + 1; }

 private:
  Nq_ring(const Region &r, uint64_t capacity) : region_(r), capacity_(capacity) {}
  [[nodiscard]] uint64_t *word(uint64_t offset) const;

  Region region_;
  uint64_t capacity_;
};

// The normal world's side of the command and synchronous rings.
class Nq_producer {
 public:
  explicit Nq_producer(Nq_ring ring) : ring_(ring) {}

  // Writes the entry at the producer index, then publishes the advanced
  // index (release).
  void push(const nq::Entry &e);

  [[nodiscard]] uint64_t index() const { return index_; }
  [[nodiscard]] uint64_t pushed() const { return pushed_; }
  [[nodiscard]] const Nq_ring &ring() const { return ring_; }

 private:
  Nq_ring ring_;
  uint64_t index_ = 0;   // our own producer index; never read back from the header
  uint64_t pushed_ = 0;  // entries written since format
};

struct Nq_consumer_stats {
  uint64_t consumed = 0;          // entries delivered
  uint64_t overflows = 0;         // looks at which a lap of the secure side was detected
  uint64_t full_windows = 0;      // looks that found capacity - 1 unread entries (no lap check possible)
  uint64_t bad_producer = 0;      // looks that found a producer index >= capacity (ignored)
  uint64_t unwritten_slots = 0;   // published slots still marked consumed (skipped)
  uint64_t capacity_changed = 0;  // looks that found another capacity in the header (ignored)
};

// The normal world's side of the out ring.
class Nq_consumer {
 public:
  explicit Nq_consumer(Nq_ring ring) : ring_(ring) {}

  // Appends every entry published since the last call to out, oldest first,
  // and marks their slots consumed. Returns the number appended.
  size_t poll(std::vector<nq::Entry> &out);

  [[nodiscard]] const Nq_consumer_stats &stats() const { return stats_; }
  [[nodiscard]] uint64_t index() const { return index_; }
  [[nodiscard]] const Nq_ring &ring() const { return ring_; }

 private:
  void check_lap(uint64_t producer, uint64_t window);

  Nq_ring ring_;
  uint64_t index_ = 0;  // our own consumer index; never stored in shared memory
  Nq_consumer_stats stats_;
};

}  // namespace ree_driver
