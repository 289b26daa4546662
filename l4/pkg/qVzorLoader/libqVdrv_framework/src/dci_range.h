// Whether a DCI buffer the normal world names may be mapped: it must be a
// range of the normal world's own RAM. The bounds are checked before the
// platform is asked.
#pragma once

#include <cstdint>

namespace drv {

enum class Dci_range { ok, empty, wraps, not_normal_world_ram };

// `kind_of` answers the platform's kind of [pa, pa + size) (<0: no single
// kind); `nonsecure` is the kind of the normal world's RAM.
template <class Kind_of>
Dci_range check_dci_range(std::uint64_t pa, std::uint32_t size, Kind_of kind_of, long nonsecure) {
  if (size == 0) return Dci_range::empty;
  if (pa + size < pa) return Dci_range::wraps;
  if (kind_of(pa, size) != nonsecure) return Dci_range::not_normal_world_ram;
  return Dci_range::ok;
}

}  // namespace drv
