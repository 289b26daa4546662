// The binding layout at the start of the RPMB partition (byte addresses,
// 256-byte blocks, stored without encryption):
//
//   0 .. 255                      binding head (block 0)
//   256 .. 2303                   Binding Info table: 64 entries of 32 bytes
//   2304 .. max_block x 256 - 1   client regions, allocated from the top down
//
// Block max_block itself is never used. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sst {

inline constexpr uint64_t kRpmbBindingMagic = 0xA7FC5EFF380F99C6ull;
inline constexpr uint32_t kRpmbTableAddr = 256;
inline constexpr uint32_t kRpmbEntries = 64;
inline constexpr uint32_t kRpmbEntriesPerBlock = 8;
inline constexpr uint32_t kRpmbRegionsFrom = 2304;
inline constexpr uint32_t kRpmbEntryInUse = 1u << 0;

struct [[gnu::packed]] rpmb_binding_head {
  uint64_t magic;       // kRpmbBindingMagic
  uint32_t reserved0;   // not interpreted
  uint32_t table_addr;  // byte address of the Binding Info table: 256
  uint8_t reserved[240];
};
static_assert(sizeof(rpmb_binding_head) == 256);
static_assert(offsetof(rpmb_binding_head, table_addr) == 12);

struct [[gnu::packed]] rpmb_binding_entry {
  uint8_t uuid[16];  // the client's TEE_UUID, raw
  uint32_t start;    // byte address of the client's region
  uint32_t size;     // the client's registered size in bytes
  uint32_t flags;    // kRpmbEntryInUse
  uint32_t reserved;
};
static_assert(sizeof(rpmb_binding_entry) == 32);
static_assert(offsetof(rpmb_binding_entry, start) == 16);
static_assert(offsetof(rpmb_binding_entry, flags) == 24);

inline constexpr uint32_t kRpmbTableBytes = kRpmbEntries * sizeof(rpmb_binding_entry);
static_assert(kRpmbTableAddr + kRpmbTableBytes == kRpmbRegionsFrom);

}  // namespace sst
