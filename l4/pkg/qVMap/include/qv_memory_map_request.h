// The protocol of the physical-memory mapping server, served under
// "qvmap_map" (secure and non-secure memory, held by drivers) and
// "qvmap_map_ns" (non-secure memory only).
//
// Request (message words; the label is not examined):
//   operation 0 map:  u64 physical address @8, u64 flags @16, u64 order @24.
//                     The server maps 2^order bytes at the physical address
//                     (aligned to 2^order) and grants them.
//                     Reply label 0: u64 the server's area address @0 and one
//                     memory map item with the grant flag (control word 0xA,
//                     flexpage area | order << 6 | memory | rights).
//   operation 1 free: u64 area address @8 (as the map reply gave it).
//                     Reply label 0, no words.
// A message shorter than 32 bytes counts as operation 0 with every field 0.
// Errors: -13 refused (by sigma0, or a secure range on "qvmap_map_ns"),
// -22 order beyond kMaxOrder, -38 no area could be reserved or an unknown
// operation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvmap {

enum Operation : uint32_t {
  kOpMap = 0,
  kOpFree = 1,
};

// Flags of operation 0.
inline constexpr uint64_t kFlagRightsMask =
    0xf;  // bits 0..3: rights of the granted flexpage (L4_FPAGE_R/W/X)
inline constexpr uint64_t kFlagNonSecure = 0x40;  // bit 6: non-secure memory
inline constexpr uint64_t kFlagUncached = 0x80;   // bit 7: uncached

inline constexpr unsigned kMinOrder = 12;  // one page
inline constexpr unsigned kMaxOrder = 30;  // 1 GiB

// The message words of a request.
struct Memory_map_request {
  uint32_t op;  // Operation
  uint32_t pad;
  uint64_t addr;   // map: physical address; free: area address
  uint64_t flags;  // map: kFlag*
  uint64_t order;  // map: log2 of the size
};
static_assert(sizeof(Memory_map_request) == 32);
static_assert(offsetof(Memory_map_request, addr) == 8);
static_assert(offsetof(Memory_map_request, flags) == 16);
static_assert(offsetof(Memory_map_request, order) == 24);

// Control word of the reply's grant item: a map item with the grant bit.
inline constexpr uint64_t kGrantItemControl = 0xA;

}  // namespace qvmap
