// libqVmap: maps physical ranges into the caller's address space through
// the physical-memory mapping server ("qvmap_map_ns" for non-secure ranges,
// "qvmap_map" for secure ones). Every call returns 0 on success.
#pragma once

#include <cstdint>

extern "C" {
// Non-secure memory (ranges that come from the normal world).
int qv_pf_mm_map(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt);
int qv_pf_mm_unmap(uint64_t virt, uint64_t phys);
// Secure memory.
int qv_pf_mm_map_s(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt);
int qv_pf_mm_unmap_s(uint64_t virt);
int qv_pf_mm_map_s_drm(uint64_t phys, uint32_t size, uint32_t flags, uint64_t *virt);
int qv_pf_mm_unmap_s_drm(uint64_t virt, uint64_t phys);
}

// Flag bits.
enum : uint32_t {
  QV_PF_MM_WRITE = 0x1,
  QV_PF_MM_READ = 0x4,
  QV_PF_MM_NONSECURE = 0x40,
  QV_PF_MM_UNCACHED = 0x80,
};
