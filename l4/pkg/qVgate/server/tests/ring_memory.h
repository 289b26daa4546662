// Plain memory standing in for a mapped region of the queue memory, with a
// normal-world side that writes headers and entries the way the peer does.
// The buffer is exactly as large as the region, so the sanitizer sees any
// access beyond it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "nq_ring.h"
#include "nq_wire.h"
#include "shared_mem.h"

namespace qvgate_test {

class Ring_memory {
 public:
  explicit Ring_memory(uint64_t size) : size_(size), words_(new uint64_t[size / 8]()) {}

  [[nodiscard]] qvgate::Shared_span span() const {
    return *qvgate::Shared_span::make(reinterpret_cast<uint64_t>(words_.get()), size_);
  }
  [[nodiscard]] qvgate::Nq_ring ring() const { return *qvgate::Nq_ring::make(span()); }

  void set_capacity(uint64_t c) { words_[1] = c; }
  void set_producer(uint64_t p) { words_[2] = p; }
  [[nodiscard]] uint64_t producer() const { return words_[2]; }
  [[nodiscard]] uint64_t capacity() const { return words_[1]; }

  void put(uint64_t i, const qvgate::Nq_entry &e) { std::memcpy(&words_[8 + 8 * i], &e, sizeof e); }
  [[nodiscard]] qvgate::Nq_entry get(uint64_t i) const {
    qvgate::Nq_entry e;
    std::memcpy(static_cast<void *>(&e), &words_[8 + 8 * i], sizeof e);
    return e;
  }
  // The normal world appends at its producer index.
  void push(const qvgate::Nq_entry &e) {
    put(producer(), e);
    set_producer((producer() + 1) % capacity());
  }
  [[nodiscard]] uint64_t *raw() const { return words_.get(); }

 private:
  uint64_t size_;
  std::unique_ptr<uint64_t[]> words_;
};

inline qvgate::Nq_entry entry(uint64_t code, uint64_t w1 = 0, uint64_t w3 = 0) {
  qvgate::Nq_entry e;
  e.w0 = code;
  e.w1 = w1;
  e.w3 = w3;
  return e;
}

}  // namespace qvgate_test
