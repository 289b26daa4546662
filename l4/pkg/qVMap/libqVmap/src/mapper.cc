#include "mapper.h"

#include <qv_memory_map_request.h>

#include "range_plan.h"

namespace qvmap {

long server_flags(uint32_t lib_flags, uint64_t *out) {
  if ((lib_flags & ~uint32_t(kLibKnown)) != 0 || (lib_flags & kLibRead) == 0) return -L4_EINVAL;
  uint64_t f = L4_FPAGE_R;
  if (lib_flags & kLibWrite) f |= L4_FPAGE_W;
  if (lib_flags & kLibNonSecure) f |= kFlagNonSecure;
  if (lib_flags & kLibUncached) f |= kFlagUncached;
  *out = f;
  return 0;
}

Mapper::~Mapper() = default;

long Mapper::map(Map_kind kind, uint64_t phys, uint64_t size, uint32_t flags, uint64_t *virt) {
  if (!virt) return -L4_EINVAL;
  *virt = 0;
  // Ranges of the normal world are non-secure whatever the caller says.
  if (kind == Map_kind::ns) flags |= kLibNonSecure;
  uint64_t sflags = 0;
  if (long r = server_flags(flags, &sflags); r < 0) return r;
  Range_plan plan;
  if (int r = plan_range(phys, size, plan); r < 0) return r;

  Mapping m{kind, phys, size, 0, 0, {}};
  if (space_.reserve(plan.area_size(), plan.align_order, &m.area) < 0) return -L4_ENOMEM;
  m.base = m.area + plan.lead();
  m.pieces.reserve(plan.blocks.size());
  for (Block const &b : plan.blocks) {
    uint64_t server_area = 0;
    long r = port(kind).map(b.phys, sflags, b.order, m.base + b.offset, &server_area);
    if (r < 0) {
      (void)release(m);
      return r;
    }
    m.pieces.push_back(Piece{b.offset, b.order, server_area});
  }
  const uint64_t handle = m.base + plan.page_offset;
  {
    std::lock_guard<std::mutex> g(lock_);
    table_.emplace(handle, std::move(m));
  }
  *virt = handle;
  return 0;
}

long Mapper::unmap(Map_kind kind, uint64_t virt, uint64_t phys, bool check_phys) {
  Mapping m;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = table_.find(virt);
    if (it == table_.end() || it->second.kind != kind || (check_phys && it->second.phys != phys))
      return -L4_EINVAL;
    m = std::move(it->second);
    table_.erase(it);
  }
  return release(m);
}

long Mapper::release(Mapping const &m) {
  long first_error = 0;
  for (Piece const &p : m.pieces)
    space_.unmap(m.base + p.offset, p.order);
  for (Piece const &p : m.pieces) {
    long r = port(m.kind).free(p.server_area);
    if (r < 0 && first_error == 0) first_error = r;
  }
  if (long r = space_.free(m.area); r < 0 && first_error == 0) first_error = r;
  return first_error;
}

size_t Mapper::mappings() const {
  std::lock_guard<std::mutex> g(lock_);
  return table_.size();
}

}  // namespace qvmap
