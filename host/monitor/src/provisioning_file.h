// On-disk format of provisioning.bin (little-endian, fixed size).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace host::prov_file {

inline constexpr uint8_t kMagic[8] = {'H', 'O', 'S', 'T', 'P', 'R', 'O', 'V'};
inline constexpr uint32_t kVersion = 1;

// Bits of File::flags.
inline constexpr uint32_t kFlagVirtualRpmb = 1u << 0;
inline constexpr uint32_t kFlagRpmbKeyProgrammed = 1u << 1;  // by the preloader
inline constexpr uint32_t kKnownFlags = kFlagVirtualRpmb | kFlagRpmbKeyProgrammed;

struct File {
  uint8_t magic[8];  // kMagic
  uint32_t version;  // kVersion
  uint32_t size;     // sizeof(File)
  uint32_t chip_id;
  uint32_t hw_key_len;         // <= 16
  uint32_t device_unique_len;  // <= 32
  uint32_t flags;              // kFlag* bits
  uint8_t hw_key[16];
  uint8_t device_unique[32];
  uint8_t rpmb_auth_key[32];
  uint8_t teedev[5][32];
  uint64_t rot_chain;  // chain value of the first root-of-trust chunk
  uint64_t root_of_trust[16];
  uint32_t crc32;     // CRC-32 (IEEE) of all bytes before this field
  uint32_t reserved;  // zero
};
static_assert(offsetof(File, version) == 8);
static_assert(offsetof(File, chip_id) == 16);
static_assert(offsetof(File, flags) == 28);
static_assert(offsetof(File, hw_key) == 32);
static_assert(offsetof(File, device_unique) == 48);
static_assert(offsetof(File, rpmb_auth_key) == 80);
static_assert(offsetof(File, teedev) == 112);
static_assert(offsetof(File, rot_chain) == 272);
static_assert(offsetof(File, root_of_trust) == 280);
static_assert(offsetof(File, crc32) == 408);
static_assert(sizeof(File) == 416);
static_assert(std::endian::native == std::endian::little, "the file is stored in host order");

}  // namespace host::prov_file
