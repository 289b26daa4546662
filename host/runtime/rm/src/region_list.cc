/*
 * Keeps regions and areas as half-open intervals in two maps ordered by start address, and places,
 * inserts, removes and looks them up there. Inserts refuse overlaps within a map, so a query needs
 * to look only at the neighbours of an address. find_free merely proposes a start; add_region
 * checks the range again and stores it. Nothing here locks, so callers serialise access.
 */
#include <host_rm/region_list.h>

#include <iterator>

namespace host::rm {

namespace {

// Rounds v up to a multiple of 2^align; false on overflow.
bool align_up(uint64_t v, unsigned align, uint64_t *out) {
  // The shift needs align below 64; find_free admits 12 to 47. With align 12, 0x3001 becomes
  // 0x4000.
  uint64_t m = (uint64_t{1} << align) - 1;
  if (v > ~uint64_t{0} - m) return false;
  *out = (v + m) & ~m;
  return true;
}

// End of the first interval of `m` that overlaps [start, start + size), or 0.
template <class M>
uint64_t conflict_end(const M &m, uint64_t start, uint64_t size) {
  // Only the entry at or below `start` can cover it, and only the next one can begin inside the
  // range. Zero can mean "no conflict" because valid_range keeps out intervals whose end wraps to
  // 0.
  auto it = m.upper_bound(start);
  if (it != m.begin()) {
    auto p = std::prev(it);
    if (p->second.start + p->second.size > start) return p->second.start + p->second.size;
  }
  if (it != m.end() && it->second.start < start + size) return it->second.start + it->second.size;
  return 0;
}

}  // namespace

bool Region_list::valid_range(uint64_t start, uint64_t size) noexcept {
  if (size == 0 || (start | size) & (kPage - 1)) return false;
  return start + size > start;  // no wrap (an end of exactly 2^64 counts as wrap)
}

template <class M>
bool Region_list::overlaps(const M &m, uint64_t start, uint64_t size) {
  return conflict_end(m, start, size) != 0;
}

bool Region_list::gap_ok(uint64_t start, uint64_t size, bool in_area, const Area *area) const {
  if (overlaps(regions_, start, size)) return false;
  // An in-area region must lie wholly inside its area; a plain one must miss every area.
  if (in_area) return area && start >= area->start && start + size <= area->start + area->size;
  return !overlaps(areas_, start, size);
}

long Region_list::find_free(uint64_t size, unsigned align, uint64_t hint, bool in_area, uint64_t *out) const {
  if (align < 12 || align >= 48 || size == 0 || size & (kPage - 1)) return -L4_EINVAL;
  uint64_t lo = lo_, hi = hi_;
  const Area *area = nullptr;
  if (in_area) {
    area = area_containing(hint);
    if (!area) return -L4_ENOENT;
    lo = area->start;
    hi = area->start + area->size;
  }
  uint64_t cand;
  // A hint below the range is raised to its start; with in_area the hint also selects the area.
  if (!align_up(hint > lo ? hint : lo, align, &cand)) return -L4_ENOMEM;
  for (;;) {
    // Testing cand > hi first keeps hi - cand from wrapping.
    if (cand < lo || cand > hi || size > hi - cand) return -L4_ENOMEM;
    uint64_t end = conflict_end(regions_, cand, size);
    if (!in_area) {
      uint64_t e2 = conflict_end(areas_, cand, size);
      if (e2 > end) end = e2;
    }
    if (end == 0) {
      *out = cand;
      return 0;
    }
    // Each retry starts at or behind the end of a conflict, so cand strictly grows and the loop
    // ends.
    if (!align_up(end, align, &cand)) return -L4_ENOMEM;
  }
}

long Region_list::add_region(const Region &r) {
  if (!valid_range(r.start, r.size)) return -L4_EINVAL;
  const Area *a = r.in_area ? area_containing(r.start) : nullptr;
  if (r.in_area && (!a || r.start + r.size > a->start + a->size)) return -L4_ENOENT;
  if (!gap_ok(r.start, r.size, r.in_area, a)) return -L4_EEXIST;
  regions_.emplace(r.start, r);
  return 0;
}

std::optional<Region> Region_list::remove_region(uint64_t addr) {
  auto it = regions_.upper_bound(addr);
  if (it == regions_.begin()) return std::nullopt;
  --it;
  // The entry starts at or below addr, so the subtraction cannot wrap.
  if (addr - it->second.start >= it->second.size) return std::nullopt;
  Region r = it->second;
  regions_.erase(it);
  return r;
}

const Region *Region_list::find(uint64_t addr, uint64_t size) const {
  if (size == 0) size = 1;
  if (addr + size < addr) size = ~uint64_t{0} - addr;
  auto it = regions_.upper_bound(addr);
  if (it != regions_.begin()) {
    auto p = std::prev(it);
    if (addr - p->second.start < p->second.size) return &p->second;
  }
  // No region holds addr itself, so the lowest one beginning inside the range is the answer.
  if (it != regions_.end() && it->second.start - addr < size) return &it->second;
  return nullptr;
}

const Region *Region_list::region_at(uint64_t index) const {
  if (index >= regions_.size()) return nullptr;
  return &std::next(regions_.begin(), long(index))->second;
}

long Region_list::add_area(const Area &a) {
  if (!valid_range(a.start, a.size)) return -L4_EINVAL;
  if (overlaps(areas_, a.start, a.size) || overlaps(regions_, a.start, a.size)) return -L4_EEXIST;
  areas_.emplace(a.start, a);
  return 0;
}

// Takes the exact start, not an inner address. Regions inside stay, with in_area still set.
long Region_list::remove_area(uint64_t start) {
  auto it = areas_.find(start);
  if (it == areas_.end()) return -L4_ENOENT;
  areas_.erase(it);
  return 0;
}

const Area *Region_list::area_containing(uint64_t addr) const {
  auto it = areas_.upper_bound(addr);
  if (it == areas_.begin()) return nullptr;
  --it;
  return addr - it->second.start < it->second.size ? &it->second : nullptr;
}

const Area *Region_list::area_at(uint64_t index) const {
  if (index >= areas_.size()) return nullptr;
  return &std::next(areas_.begin(), long(index))->second;
}

}  // namespace host::rm
