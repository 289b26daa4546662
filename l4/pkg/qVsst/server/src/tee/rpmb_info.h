// The RPMB description of one RPMB client, kept in its client record:
// registration fills it, the first block access binds the client's region
// (start_block, block_count, block_size, ready).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsst {

inline constexpr uint32_t RPMB_INFO_VIRTUAL = 1u << 0;           // blocks live in REE files
inline constexpr uint32_t RPMB_INFO_KEY_BY_PRELOADER = 1u << 1;  // the boot stage programmed the key

struct rpmb_info {
  uint8_t uuid[16];      // the client's TEE_UUID, raw
  uint32_t flags;        // RPMB_INFO_*
  uint32_t size;         // registered size in bytes
  uint32_t start_block;  // first device block of the client's region
  uint32_t block_count;  // (size + 255) / 256
  uint32_t block_size;   // 256
  uint8_t key[16];       // client_rpmb_key
  uint8_t ready;         // region bound (or virtual mode set up)
};

}  // namespace qvsst
