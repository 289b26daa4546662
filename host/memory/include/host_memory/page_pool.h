// An allocator of RAM pages from a set of ranges (one pool for secure RAM,
// one for the normal world's RAM). Free pages are always zero: whoever
// frees pages zeroes them first (the memory model punches them out of the
// memfd). Thread-safe: one lock, held for bookkeeping only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace host::memory {

struct Extent {
  uint64_t ram = 0;   // RAM offset, page-aligned
  uint64_t size = 0;  // bytes, a multiple of the page size
};

class Page_pool {
 public:
  Page_pool() = default;
  Page_pool(const Page_pool &) = delete;
  Page_pool &operator=(const Page_pool &) = delete;

  // Adds [ram, ram + size) to the free pages.
  void add(uint64_t ram, uint64_t size);

  // `size` bytes (rounded up to pages). Contiguous: one extent whose start
  // is aligned to 2^align (align >= 12). Otherwise as few extents as the
  // free space allows, in address order. Empty when the pool cannot serve.
  [[nodiscard]] std::vector<Extent> alloc(uint64_t size, bool contiguous, unsigned align = 12);
  void free(const std::vector<Extent> &extents);
  void free(const Extent &e) { free(std::vector<Extent>{e}); }

  [[nodiscard]] uint64_t free_bytes() const;
  [[nodiscard]] uint64_t total_bytes() const;
  // Whether [ram, ram + size) is entirely free (for checks in tests).
  [[nodiscard]] bool is_free(uint64_t ram, uint64_t size) const;

 private:
  void insert(uint64_t ram, uint64_t size);  // needs mu_

  mutable std::mutex mu_;
  std::map<uint64_t, uint64_t> free_;  // start -> size, coalesced; guarded by mu_
  uint64_t free_bytes_ = 0;            // guarded by mu_
  uint64_t total_ = 0;                 // guarded by mu_
};

}  // namespace host::memory
