// The translation of dolk_mmap_region's flags into the physical-memory
// mapping library's.
#pragma once

#include <cstdint>

#include <dolk_drv.h>
#include <qv_pf_mm.h>

namespace drv {

struct Translated_flags {
  std::uint32_t flags;  // for qv_pf_mm_map_s_drm
  bool executable;      // asked for, not supported: dropped
};

constexpr Translated_flags translate_mem_flags(std::uint32_t dolk) {
  std::uint32_t f = 0;
  if (dolk & DOLK_MAP_READ) f |= QV_PF_MM_READ;
  if (dolk & DOLK_MAP_WRITE) f |= QV_PF_MM_WRITE;
  if (dolk & (DOLK_MAP_UNCACHED | DOLK_MAP_DEVICE)) f |= QV_PF_MM_UNCACHED;
  if (dolk & DOLK_MAP_NONSECURE) f |= QV_PF_MM_NONSECURE;
  return {f, (dolk & DOLK_MAP_EXECUTABLE) != 0};
}

}  // namespace drv
