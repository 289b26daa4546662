// How the secure store reaches the security manager's RPMB region: its
// block size and count, runs of whole blocks, and the RPMB key status.
// Sec_rpmb_util answers through the storage client library; tests answer
// with a region in memory.
//
// Buffers handed to read_blocks and write_blocks are the storage server's
// to map: they come from the I/O arena.
#pragma once

#include <cstdint>

namespace secmgr {

inline constexpr std::uint32_t kStoreBlockSize = 256;
inline constexpr std::uint32_t kRpmbBadArgs = 0xFFFFFFFF;

class Rpmb_access {
 public:
  virtual ~Rpmb_access() = default;
  // The size (>= 0), or the library's negative result.
  [[nodiscard]] virtual std::int32_t block_size() = 0;
  [[nodiscard]] virtual std::int32_t block_count() = 0;
  // 0; the library's non-zero result; kRpmbBadArgs for no buffer or 0 bytes.
  [[nodiscard]] virtual std::uint32_t read_blocks(std::uint32_t block, void *buf, std::uint32_t bytes) = 0;
  [[nodiscard]] virtual std::uint32_t write_blocks(std::uint32_t block, const void *buf,
                                                   std::uint32_t bytes) = 0;
  // 0 programmed, 1 not programmed, 2 mismatch, 9999 unknown.
  [[nodiscard]] virtual std::uint32_t key_status() = 0;
};

// What a cached block reads and writes through (the store itself, unless a
// test names another).
class Block_io {
 public:
  virtual ~Block_io() = default;
  [[nodiscard]] virtual std::uint32_t read(std::uint32_t block, void *buf, std::uint32_t bytes) = 0;
  [[nodiscard]] virtual std::uint32_t write(std::uint32_t block, const void *buf, std::uint32_t bytes) = 0;
};

}  // namespace secmgr
