#include "ree_driver/shm_pool.h"

#include <cassert>
#include <cstring>
#include <limits>

namespace ree_driver {

Pool_block &Pool_block::operator=(Pool_block &&o) noexcept {
  if (this != &o) {
    // Returns the range held so far before taking the new one; clearing the source's pool pointer
    // afterwards stops the same range from being released twice.
    reset();
    pool_ = o.pool_;
    data_ = o.data_;
    phys_ = o.phys_;
    size_ = o.size_;
    offset_ = o.offset_;
    span_ = o.span_;
    o.pool_ = nullptr;
    o.data_ = nullptr;
  }
  return *this;
}

void Pool_block::reset() {
  if (pool_ != nullptr) pool_->release(offset_, span_);
  pool_ = nullptr;
  data_ = nullptr;
  phys_ = 0;
  size_ = 0;
}

Shm_pool::Shm_pool(const Region &region) : region_(region) {
  const uint64_t usable = region.size - region.size % kAlign;
  ok_ = region.base != nullptr && reinterpret_cast<uintptr_t>(region.base) % kAlign == 0 &&
        region.phys % kAlign == 0 && usable >= kAlign &&
        region.phys <= std::numeric_limits<uint64_t>::max() - region.size;
  // A region that fails the checks leaves the pool empty, and alloc then reports bad_layout.
  if (ok_) {
    free_.emplace(0, usable);
    free_bytes_ = usable;
  }
}

Shm_pool::~Shm_pool() {
  assert(in_use_ == 0 && "pool blocks outlive their pool");
}

Result<Pool_block> Shm_pool::alloc(size_t size) {
  if (!ok_) return Status::bad_layout;
  if (size > region_.size) return Status::out_of_memory;
  const uint64_t span = size == 0 ? kAlign : (uint64_t{size} + kAlign - 1) / kAlign * kAlign;

  uint64_t offset = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = free_.begin();
    while (it != free_.end() && it->second < span)
      ++it;  // first fit
    if (it == free_.end()) return Status::out_of_memory;
    offset = it->first;
    const uint64_t rest = it->second - span;
    free_.erase(it);
    if (rest != 0) free_.emplace(offset + span, rest);
    free_bytes_ -= span;
    ++in_use_;
  }
  Pool_block b;
  b.pool_ = this;
  b.data_ = region_.base + offset;
  b.phys_ = region_.phys + offset;
  b.size_ = size;
  b.offset_ = offset;
  b.span_ = span;
  std::memset(b.data_, 0, span);
  return b;
}

void Shm_pool::release(uint64_t offset, uint64_t span) {
  std::lock_guard<std::mutex> g(mu_);
  auto next = free_.lower_bound(offset);
  uint64_t start = offset;
  uint64_t length = span;
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    // Joins with the range that ends where this one starts. With free ranges 0-63 and 128-191,
    // releasing 64-127 merges both sides into one range of 192 bytes at offset 0.
    if (prev->first + prev->second == offset) {
      start = prev->first;
      length += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && offset + span == next->first) {
    length += next->second;
    free_.erase(next);
  }
  free_.emplace(start, length);
  // Adds the released span alone, because the merged neighbours were already counted.
  free_bytes_ += span;
  --in_use_;
}

bool Shm_pool::contains(uint64_t phys, uint64_t size) const {
  if (phys < region_.phys) return false;
  // Compares remaining room instead of end addresses, so a huge size cannot wrap around and pass.
  const uint64_t off = phys - region_.phys;
  return off <= region_.size && size <= region_.size - off;
}

size_t Shm_pool::free_bytes() const {
  std::lock_guard<std::mutex> g(mu_);
  return free_bytes_;
}

size_t Shm_pool::blocks_in_use() const {
  std::lock_guard<std::mutex> g(mu_);
  return in_use_;
}

}  // namespace ree_driver
