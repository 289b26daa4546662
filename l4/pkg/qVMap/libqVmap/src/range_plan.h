// How a physical range is mapped exactly: the pages it touches, split into
// naturally aligned power-of-two blocks (one server request each), placed
// at a virtual base that shares the blocks' alignment.
#pragma once

#include <cstdint>
#include <vector>

namespace qvmap {

inline constexpr unsigned kLibPageOrder = 12;
// Blocks are at most 2 MiB: the largest page the server maps with, so a
// bigger block would save server round trips only, at the price of a much
// stricter alignment of our own area.
inline constexpr unsigned kLibMaxBlockOrder = 21;

struct Block {
  uint64_t phys;    // aligned to 2^order
  uint64_t offset;  // from the range's first page
  unsigned order;
};

struct Range_plan {
  uint64_t first_page = 0;               // physical address of the first page
  uint64_t length = 0;                   // bytes of whole pages
  uint64_t page_offset = 0;              // offset of the range in its first page
  unsigned align_order = kLibPageOrder;  // largest block order
  std::vector<Block> blocks;

  // Bytes of our own area: room for the virtual base to share the
  // alignment of first_page modulo 2^align_order.
  [[nodiscard]] uint64_t area_size() const { return lead() + length; }
  // Offset of the virtual base in an area aligned to 2^align_order.
  [[nodiscard]] uint64_t lead() const { return first_page & ((uint64_t(1) << align_order) - 1); }
};

// Plans [phys, phys + size). 0, or -22 for size 0 or a range that wraps.
[[nodiscard]] int plan_range(uint64_t phys, uint64_t size, Range_plan &out);

}  // namespace qvmap
