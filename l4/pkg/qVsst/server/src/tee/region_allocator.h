// A small allocator of address ranges: a pool covers [lo, hi), cut into
// granules of 2^shift bytes, and hands out regions of whole granules, from
// the bottom up or (flag kMmFlagTopDown) from the top down. It manages
// numbers only and never touches the storage the addresses name.
//
// The storage server uses one pool, granule 256, top-down, for the RPMB
// regions of its clients and for the regions its binding table records.
//
// The entries form a list behind the pool's sentinel: in a bottom-up pool
// the sentinel has offset 0 and the regions follow in rising order; in a
// top-down pool the sentinel's offset is the pool's granule count and the
// regions follow in falling order. Regions never overlap.
//
// Not thread-safe: its one user serves all requests on one thread.
#pragma once

#include <cstdint>

namespace sst {

inline constexpr std::uint32_t kMmFlagTopDown = 1u << 0;

struct tee_mm_pool;

struct tee_mm_entry {
  tee_mm_pool *pool;
  tee_mm_entry *next;
  std::uint32_t offset;  // first granule, counted from lo
  std::uint32_t size;    // length in granules
};

struct tee_mm_pool {
  tee_mm_entry *entry;  // the sentinel, head of the list (null: no pool)
  std::uint64_t lo;     // first byte (a multiple of the granule)
  std::uint64_t hi;     // end (a multiple of the granule)
  std::uint32_t flags;  // kMmFlagTopDown
  std::uint8_t shift;   // the granule is 2^shift bytes
};

// lo goes up and hi down to the granule; fails for no pool, a granule
// count that does not fit below 0xFFFFFFFF, a shift of 64 or more, or no
// memory for the sentinel.
[[nodiscard]] bool tee_mm_create_pool(tee_mm_pool *pool, std::uint64_t lo, std::uint64_t hi,
                                      std::uint8_t shift, std::uint32_t flags);
// Releases every entry and the sentinel.
void tee_mm_destroy_pool(tee_mm_pool *pool);
// First fit of `size` bytes (whole granules); null when nothing fits.
[[nodiscard]] tee_mm_entry *tee_mm_alloc(tee_mm_pool *pool, std::uint64_t size);
// The region of `size` bytes at `base`; null when it is not free.
[[nodiscard]] tee_mm_entry *tee_mm_alloc2(tee_mm_pool *pool, std::uint64_t base, std::uint64_t size);
// Unlinks and releases the entry (null, or an entry without pool: nothing).
void tee_mm_free(tee_mm_entry *e);
// The entry whose region holds `addr`, or null.
[[nodiscard]] tee_mm_entry *tee_mm_find(const tee_mm_pool *pool, std::uint64_t addr);
// lo + offset * granule.
[[nodiscard]] std::uint64_t tee_mm_entry_addr(const tee_mm_entry *e);

}  // namespace sst
