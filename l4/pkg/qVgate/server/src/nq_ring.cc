#include "nq_ring.h"

namespace qvgate {

namespace {
constexpr uint64_t kCapacityOffset = 8;
constexpr uint64_t kProducerOffset = 16;

uint64_t entry_offset(uint64_t i) {
  return kNqHeaderSize + i * kNqEntrySize;
}
}  // namespace

const char *ring_fault_text(Ring_fault f) {
  switch (f) {
    case Ring_fault::none:
      return "ok";
    case Ring_fault::capacity_zero:
      return "capacity 0";
    case Ring_fault::capacity_too_large:
      return "capacity beyond the region";
    case Ring_fault::producer_out_of_range:
      return "producer index beyond the capacity";
    case Ring_fault::index_out_of_range:
      return "consumer index beyond the capacity";
  }
  return "?";
}

std::optional<Nq_ring> Nq_ring::make(Shared_span region) {
  // Below 64 bytes the subtraction in max_capacity() would wrap to a huge number.
  if (region.size() < kNqMinRegion) return std::nullopt;
  return Nq_ring(region);
}

Ring_fault Nq_ring::check_capacity(uint64_t capacity) const {
  if (capacity == 0) return Ring_fault::capacity_zero;
  // A region of 1024 bytes holds (1024 - 64) / 64 = 15 entries, so a capacity of 16 is refused.
  if (capacity > max_capacity()) return Ring_fault::capacity_too_large;
  return Ring_fault::none;
}

Ring_look Nq_ring::look_capacity(uint64_t index) const {
  Ring_look l;
  // Loaded once into the result: the value that was checked is also the one the caller wraps its
  // index with.
  l.capacity = region_.load_relaxed(kCapacityOffset);
  l.fault = check_capacity(l.capacity);
  if (l.fault == Ring_fault::none && index >= l.capacity) l.fault = Ring_fault::index_out_of_range;
  return l;
}

Ring_look Nq_ring::look(uint64_t index) const {
  Ring_look l = look_capacity(index);
  // Acquire keeps the entry loads that follow from being satisfied with data older than this
  // index.
  l.producer = region_.load_acquire(kProducerOffset);
  if (l.fault == Ring_fault::none && l.producer >= l.capacity) l.fault = Ring_fault::producer_out_of_range;
  return l;
}

Nq_entry Nq_ring::load_entry(uint64_t i) const {
  uint64_t w[kNqEntryWords];
  uint64_t base = entry_offset(i);
  for (unsigned k = 0; k < kNqEntryWords; ++k)
    w[k] = region_.load_relaxed(base + 8 * k);
  return Nq_entry{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

void Nq_ring::store_entry(uint64_t i, const Nq_entry &e) const {
  const uint64_t w[kNqEntryWords] = {e.w0, e.w1, e.w2, e.w3, e.w4, e.w5, e.w6, e.w7};
  uint64_t base = entry_offset(i);
  for (unsigned k = 0; k < kNqEntryWords; ++k)
    region_.store_relaxed(base + 8 * k, w[k]);
}

void Nq_ring::store_producer(uint64_t index) const {
  region_.store_release(kProducerOffset, index);
}

Ring_look Nq_writer::append(const Nq_entry &e) {
  Ring_look l = ring_.look_capacity(index_);
  if (l.fault != Ring_fault::none) return l;
  ring_.store_entry(index_, e);
  // With capacity 4, index 3 is followed by 0; the check above guarantees a non-zero divisor.
  index_ = (index_ + 1) % l.capacity;
  l.producer = index_;
  ring_.store_producer(index_);
  return l;
}

}  // namespace qvgate
