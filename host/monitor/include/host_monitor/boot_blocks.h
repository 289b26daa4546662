// The boot parameter and key blocks the monitor leaves in secure RAM, as
// the storage server reads them (little-endian). Both lie in one 4 KiB
// page; the server maps that page and addresses each block by the low
// 12 bits of its physical address.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include <host_monitor/ram_window.h>

namespace host {

struct Provisioning;

inline constexpr uint32_t kBootBlockMagic = 0x434D4254;

struct Boot_arg_block {
  uint32_t magic;           // kBootBlockMagic
  uint8_t reserved0[0x40];  // zero
  uint8_t teedev[5][32];    // device identity table
  uint8_t reserved1[8];     // zero
  uint32_t chip_id;
};
static_assert(offsetof(Boot_arg_block, magic) == 0x00);
static_assert(offsetof(Boot_arg_block, teedev) == 0x44);
static_assert(offsetof(Boot_arg_block, chip_id) == 0xEC);
static_assert(sizeof(Boot_arg_block) == 0xF0);

struct Boot_key_block {
  uint32_t magic;              // kBootBlockMagic
  uint32_t reserved0;          // zero
  uint8_t rpmb_auth_key[32];   // RPMB authentication key material
  uint8_t hw_key[16];          // hardware key material
  uint8_t device_unique[32];   // device-unique material
  uint32_t device_unique_len;  // bytes of device_unique in use (<= 32)
  uint32_t hw_key_len;         // bytes of hw_key in use (<= 16)
};
static_assert(offsetof(Boot_key_block, rpmb_auth_key) == 0x08);
static_assert(offsetof(Boot_key_block, hw_key) == 0x28);
static_assert(offsetof(Boot_key_block, device_unique) == 0x38);
static_assert(offsetof(Boot_key_block, device_unique_len) == 0x58);
static_assert(offsetof(Boot_key_block, hw_key_len) == 0x5C);
static_assert(sizeof(Boot_key_block) == 0x60);

static_assert(std::endian::native == std::endian::little, "the blocks are stored in host order");

inline constexpr uint64_t kBootPageSize = 0x1000;
inline constexpr uint64_t kBootArgOffset = 0x000;  // in the boot page
inline constexpr uint64_t kBootKeyOffset = 0x100;  // in the boot page
static_assert(kBootArgOffset + sizeof(Boot_arg_block) <= kBootKeyOffset);
static_assert(kBootKeyOffset + sizeof(Boot_key_block) <= kBootPageSize);

// Where the blocks go in a window: its first whole page-aligned 4 KiB page.
struct Boot_placement {
  bool ok = false;
  std::string error;         // why not, when !ok
  uint64_t page_offset = 0;  // offset of the boot page in the window
  uint64_t arg_phys = 0;     // physical address of the arg block
  uint64_t key_phys = 0;     // physical address of the key block
};

[[nodiscard]] Boot_placement place_boot_blocks(const Ram_window &w);

// Clears the boot page and writes both blocks from `p`. `where` must come
// from place_boot_blocks(w) with ok set.
void write_boot_blocks(const Ram_window &w, const Boot_placement &where, const Provisioning &p);

}  // namespace host
