// libqVmap: maps physical ranges into the caller's address space through
// the physical-memory mapping server ("qvmap_map_ns" for non-secure ranges,
// "qvmap_map" for secure ones). Every call returns 0 on success, else a
// negative error: -22 bad arguments (size 0, a range that wraps, unknown
// flag bits; an unmap of an address its map call did not
// return, or with another physical address), -12 no room in the address
// space, -2 the server's capability is missing, the server's refusal (-13,
// -38), -2000 - code for a failed IPC, -5 pages that did not arrive.
//
// A range is mapped exactly: the pages it touches and nothing more; *virt
// keeps the range's offset within its first page. qv_pf_mm_map maps
// non-secure memory (its ranges come from the normal world) whatever the
// flags say; the _s calls honour QV_PF_MM_NONSECURE. Each unmap call takes
// back only mappings made by its own map call; the unmap calls with a
// physical address check it against the mapping's.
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

// Flag bits, in any combination; every mapping is at least readable.
enum : uint32_t {
  QV_PF_MM_WRITE = 0x1,
  QV_PF_MM_READ = 0x4,
  QV_PF_MM_NONSECURE = 0x40,
  QV_PF_MM_UNCACHED = 0x80,
};
