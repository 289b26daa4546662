#include "range_plan.h"

#include <l4/sys/types.h>

namespace qvmap {

int plan_range(uint64_t phys, uint64_t size, Range_plan &out) {
  constexpr uint64_t page = uint64_t(1) << kLibPageOrder;
  out = Range_plan{};
  if (size == 0 || phys + size < phys) return -L4_EINVAL;
  const uint64_t end = phys + size;  // exclusive
  const uint64_t first = phys & ~(page - 1);
  const uint64_t last_end = (end + page - 1) & ~(page - 1);
  if (last_end < end) return -L4_EINVAL;  // the last page would wrap
  out.first_page = first;
  out.page_offset = phys - first;
  out.length = last_end - first;
  for (uint64_t p = first; p < last_end;) {
    unsigned o = kLibMaxBlockOrder;
    while (o > kLibPageOrder && ((p & ((uint64_t(1) << o) - 1)) != 0 || (uint64_t(1) << o) > last_end - p))
      --o;
    out.blocks.push_back(Block{p, p - first, o});
    if (o > out.align_order) out.align_order = o;
    p += uint64_t(1) << o;
  }
  return 0;
}

}  // namespace qvmap
