// The bookkeeping of a region map: regions (attached dataspace ranges) and
// areas (reserved ranges that regions may be attached into), with the
// overlap rules and the search for free ranges. Pure data: no mappings, no
// IPC, no locks (the owner serialises calls).
//
// Rules:
//   - regions never overlap each other, areas never overlap each other;
//   - a region attached "in area" lies entirely inside one area; any other
//     region overlaps no area;
//   - a new area overlaps no region;
//   - freeing an area leaves the regions inside it in place.
// All addresses and sizes are page-granular; every range is checked with
// overflow-safe arithmetic before it is compared or stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <l4/sys/types.h>

namespace host::rm {

inline constexpr uint64_t kPage = 0x1000;

struct Region {
  uint64_t start = 0;
  uint64_t size = 0;                 // bytes, a multiple of the page size
  uint64_t offset = 0;               // offset of `start` in the dataspace
  unsigned long flags = 0;           // rights and cache attribute (L4RE_RM_REGION_FLAGS)
  l4_cap_idx_t ds = L4_INVALID_CAP;  // the dataspace (an index of the owner's task)
  bool in_area = false;
};

struct Area {
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned long flags = 0;
};

class Region_list {
 public:
  // Searches for free ranges stay inside [lo, hi).
  Region_list(uint64_t lo, uint64_t hi) noexcept : lo_(lo), hi_(hi) {}

  // A free range of `size` bytes aligned to 2^align (align >= 12, < 48)
  // at or above `hint`. With `in_area` the range lies inside the area that
  // contains `hint` and overlaps no region; otherwise it overlaps no
  // region and no area and lies in [lo, hi). 0 and *out, or -L4_ENOMEM
  // (no room), -L4_EINVAL (bad size or alignment), -L4_ENOENT (in_area
  // without an area at the hint).
  [[nodiscard]] long find_free(uint64_t size, unsigned align, uint64_t hint, bool in_area,
                               uint64_t *out) const;

  // Adds a region after checking the rules: 0, -L4_EINVAL (bad range),
  // -L4_EEXIST (overlap), -L4_ENOENT (in area but no area holds it).
  [[nodiscard]] long add_region(const Region &r);
  // Removes the region that contains `addr`.
  std::optional<Region> remove_region(uint64_t addr);
  // The region containing `addr`, or the first one overlapping
  // [addr, addr + size).
  [[nodiscard]] const Region *find(uint64_t addr, uint64_t size = 1) const;
  // The index-th region in address order.
  [[nodiscard]] const Region *region_at(uint64_t index) const;

  [[nodiscard]] long add_area(const Area &a);
  // Removes the area starting exactly at `start`: 0 or -L4_ENOENT.
  [[nodiscard]] long remove_area(uint64_t start);
  [[nodiscard]] const Area *area_containing(uint64_t addr) const;
  [[nodiscard]] const Area *area_at(uint64_t index) const;

  [[nodiscard]] size_t regions() const { return regions_.size(); }
  [[nodiscard]] size_t areas() const { return areas_.size(); }
  uint64_t lo() const { return lo_; }
  uint64_t hi() const { return hi_; }

  // True when [start, start + size) is a valid page-granular range.
  [[nodiscard]] static bool valid_range(uint64_t start, uint64_t size) noexcept;

 private:
  template <class M>
  static bool overlaps(const M &m, uint64_t start, uint64_t size);
  bool gap_ok(uint64_t start, uint64_t size, bool in_area, const Area *area) const;

  uint64_t lo_, hi_;
  std::map<uint64_t, Region> regions_;  // by start
  std::map<uint64_t, Area> areas_;      // by start
};

}  // namespace host::rm
