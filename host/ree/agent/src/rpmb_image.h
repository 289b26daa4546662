// Layout of the eMMC RPMB image file: a 512-byte header, then the blocks
// (256 bytes each, block i at kRpmbImageBlocks + 256 i). Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ree_agent {

inline constexpr char kRpmbImageMagic[8] = {'E', 'M', 'M', 'C', 'R', 'P', 'M', 'B'};
inline constexpr uint32_t kRpmbImageVersion = 1;
inline constexpr size_t kRpmbImageBlocks = 512;

struct Rpmb_image_header {
  char magic[8];              // kRpmbImageMagic
  uint32_t version;           // kRpmbImageVersion
  uint32_t size_mult;         // units of 128 KiB, 1..128
  uint32_t rel_wr_sec_count;  // 1..32
  uint32_t key_programmed;    // 0 or 1
  uint32_t write_counter;
  uint32_t reserved0;  // 0
  uint8_t key[32];     // valid when key_programmed
  uint8_t cid[16];
  uint8_t reserved[432];  // 0
};
static_assert(sizeof(Rpmb_image_header) == kRpmbImageBlocks);
static_assert(offsetof(Rpmb_image_header, write_counter) == 24);
static_assert(offsetof(Rpmb_image_header, key) == 32);
static_assert(offsetof(Rpmb_image_header, cid) == 64);

}  // namespace ree_agent
