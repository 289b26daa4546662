#include <host_memory/page_pool.h>

#include <algorithm>
#include <bit>
#include <iterator>

namespace host::memory {

namespace {
constexpr uint64_t kPage = 4096;
constexpr uint64_t kLargeFrom = 64 * 1024;  // from this size on, prefer natural alignment
constexpr unsigned kLargeAlignMax = 21;     // at most 2 MiB
}  // namespace

void Page_pool::add(uint64_t ram, uint64_t size) {
  ram &= ~(kPage - 1);
  size &= ~(kPage - 1);
  if (!size) return;
  std::lock_guard<std::mutex> g(mu_);
  insert(ram, size);
  total_ += size;
  free_bytes_ += size;
}

// Needs mu_ held and leaves the counters to the caller. With 0x1000 and 0x3000 free, one page
// each, inserting the page at 0x2000 leaves one entry 0x1000 of length 0x3000.
void Page_pool::insert(uint64_t ram, uint64_t size) {
  auto next = free_.lower_bound(ram);
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == ram) {
      ram = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && ram + size == next->first) {
    size += next->second;
    free_.erase(next);
  }
  free_.emplace(ram, size);
}

// An empty result means failure, and the pool is then unchanged.
std::vector<Extent> Page_pool::alloc(uint64_t size, bool contiguous, unsigned align) {
  std::vector<Extent> out;
  if (size == 0 || size > ~uint64_t{0} - (kPage - 1)) return out;
  size = (size + kPage - 1) & ~(kPage - 1);
  if (align < 12) align = 12;
  if (align > 40) return out;
  const uint64_t a = uint64_t{1} << align;
  std::lock_guard<std::mutex> g(mu_);
  if (size > free_bytes_) return out;
  // One extent first: it keeps large dataspaces contiguous where possible.
  auto one_extent = [&](uint64_t align_bytes) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      // An entry at 0x3000 of length 0x5000 with alignment 0x4000 gives start 0x4000; the page in
      // front goes back as its own entry.
      uint64_t start = (it->first + align_bytes - 1) & ~(align_bytes - 1);
      if (start < it->first || start - it->first > it->second || it->second - (start - it->first) < size)
        continue;
      uint64_t s = it->first, n = it->second;
      free_.erase(it);
      if (start > s) free_.emplace(s, start - s);
      if (start + size < s + n) free_.emplace(start + size, s + n - (start + size));
      free_bytes_ -= size;
      out.push_back(Extent{start, size});
      return true;
    }
    return false;
  };
  // A large dataspace placed on a boundary of its own size (up to 2 MiB)
  // can be mapped with a few large flexpages instead of one per page.
  if (size >= kLargeFrom) {
    // For 0x18000 bytes this is 17, a 128 KiB boundary. It is a preference: without such a place
    // the caller's own alignment is tried next.
    const unsigned natural = std::min<unsigned>(kLargeAlignMax, unsigned(std::bit_width(size - 1)));
    if (natural > align && one_extent(uint64_t{1} << natural)) return out;
  }
  if (one_extent(a)) return out;
  if (contiguous) return out;
  // The check against free_bytes_ under this same lock ensures that the pieces add up to the full
  // size.
  uint64_t left = size;
  while (left > 0 && !free_.empty()) {
    auto it = free_.begin();
    uint64_t take = it->second < left ? it->second : left;
    uint64_t s = it->first, n = it->second;
    free_.erase(it);
    if (take < n) free_.emplace(s + take, n - take);
    out.push_back(Extent{s, take});
    left -= take;
  }
  free_bytes_ -= size;
  return out;
}

void Page_pool::free(const std::vector<Extent> &extents) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Extent &e : extents) {
    if (!e.size) continue;
    insert(e.ram, e.size);
    free_bytes_ += e.size;
  }
}

uint64_t Page_pool::free_bytes() const {
  std::lock_guard<std::mutex> g(mu_);
  return free_bytes_;
}

uint64_t Page_pool::total_bytes() const {
  std::lock_guard<std::mutex> g(mu_);
  return total_;
}

bool Page_pool::is_free(uint64_t ram, uint64_t size) const {
  std::lock_guard<std::mutex> g(mu_);
  // The entry before the upper bound is the last one starting at or below ram, the one entry that
  // can hold it.
  auto it = free_.upper_bound(ram);
  if (it == free_.begin()) return false;
  --it;
  return ram - it->first <= it->second && size <= it->second - (ram - it->first);
}

}  // namespace host::memory
