#include "ree_driver/nq_ring.h"

#include <atomic>
#include <cstddef>

namespace ree_driver {

namespace {

uint64_t load(uint64_t *p, std::memory_order o) {
  return std::atomic_ref<uint64_t>(*p).load(o);
}
void store(uint64_t *p, uint64_t v, std::memory_order o) {
  std::atomic_ref<uint64_t>(*p).store(v, o);
}

constexpr uint64_t entry_offset(uint64_t index, uint64_t word) {
  return nq::kHeaderSize + index * nq::kEntrySize + word * sizeof(uint64_t);
}

}  // namespace

Result<Nq_ring> Nq_ring::format(const Region &region) {
  if (region.base == nullptr || reinterpret_cast<uintptr_t>(region.base) % 8 != 0) return Status::bad_layout;
  const uint64_t capacity = ring_capacity_for(region.size);
  if (capacity < kMinRingCapacity) return Status::bad_layout;

  Nq_ring ring(region, capacity);
  for (uint64_t i = 0; i < capacity; ++i)
    for (uint64_t w = 0; w < nq::kEntrySize / sizeof(uint64_t); ++w)
      store(ring.word(entry_offset(i, w)), 0, std::memory_order_relaxed);
  store(ring.word(offsetof(nq::Header, reserved0)), 0, std::memory_order_relaxed);
  for (uint64_t w = 0; w < 5; ++w)
    store(ring.word(offsetof(nq::Header, reserved) + w * 8), 0, std::memory_order_relaxed);
  store(ring.word(offsetof(nq::Header, capacity)), capacity, std::memory_order_relaxed);
  ring.store_producer(0);
  return ring;
}

uint64_t *Nq_ring::word(uint64_t offset) const {
  return reinterpret_cast<uint64_t *>(region_.base + offset);
}

uint64_t Nq_ring::load_producer() const {
  return load(word(offsetof(nq::Header, producer)), std::memory_order_acquire);
}

void Nq_ring::store_producer(uint64_t index) {
  store(word(offsetof(nq::Header, producer)), index, std::memory_order_release);
}

uint64_t Nq_ring::load_header_capacity() const {
  return load(word(offsetof(nq::Header, capacity)), std::memory_order_relaxed);
}

nq::Entry Nq_ring::load_entry(uint64_t index) const {
  uint64_t w[8];
  for (uint64_t i = 0; i < 8; ++i)
    w[i] = load(word(entry_offset(index, i)), std::memory_order_relaxed);
  return nq::Entry{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

void Nq_ring::store_entry(uint64_t index, const nq::Entry &e) {
  const uint64_t w[8] = {e.code, e.sub, e.token, e.arg1, e.arg2, e.arg3, e.unused6, e.unused7};
  for (uint64_t i = 0; i < 8; ++i)
    store(word(entry_offset(index, i)), w[i], std::memory_order_relaxed);
}

uint64_t Nq_ring::load_code(uint64_t index) const {
  return load(word(entry_offset(index, 0)), std::memory_order_relaxed);
}

void Nq_ring::store_code(uint64_t index, uint64_t code) {
  store(word(entry_offset(index, 0)), code, std::memory_order_relaxed);
}

void Nq_producer::push(const nq::Entry &e) {
  ring_.store_entry(index_, e);
  index_ = ring_.next(index_);
  ring_.store_producer(index_);
  ++pushed_;
}

size_t Nq_consumer::poll(std::vector<nq::Entry> &out) {
  const uint64_t cap = ring_.capacity();
  if (ring_.load_header_capacity() != cap) ++stats_.capacity_changed;

  const uint64_t producer = ring_.load_producer();
  if (producer >= cap) {
    ++stats_.bad_producer;
    return 0;
  }
  const uint64_t window = producer >= index_ ? producer - index_ : producer + cap - index_;

  size_t delivered = 0;
  for (uint64_t n = 0; n < window; ++n) {
    const nq::Entry e = ring_.load_entry(index_);
    ring_.store_code(index_, nq::kConsumedMark);
    index_ = ring_.next(index_);
    if (e.code == nq::kConsumedMark) {
      ++stats_.unwritten_slots;
      continue;
    }
    out.push_back(e);
    ++delivered;
  }
  stats_.consumed += delivered;
  check_lap(producer, window);
  return delivered;
}

// After the window [old index, producer) has been consumed, every slot must
// carry the consumed mark except the one the secure side may be writing
// right now (the slot at its producer index). The slot after that one was
// last written a full lap ago, unless the secure side went round since our
// previous look. The test only counts when the producer has not moved while
// we looked; otherwise a later poll repeats it.
void Nq_consumer::check_lap(uint64_t producer, uint64_t window) {
  const uint64_t cap = ring_.capacity();
  if (window + 1 >= cap) {  // the slot after the producer's was inside the window
    ++stats_.full_windows;
    return;
  }
  const uint64_t probe = ring_.next(producer);
  const uint64_t code = ring_.load_code(probe);
  if (code == nq::kConsumedMark) return;
  if (ring_.load_producer() != producer) return;  // moved meanwhile: inconclusive
  ++stats_.overflows;
  // Consume the stale lap as lost: mark every slot outside the current
  // position so the next look starts clean.
  for (uint64_t i = probe; i != producer; i = ring_.next(i))
    ring_.store_code(i, nq::kConsumedMark);
}

}  // namespace ree_driver
