// Allocator for the shared-memory pool: the normal-world memory that holds
// OP-TEE message records and the buffers they point to.
//
// The allocator's book-keeping lives in private memory, never in the pool:
// the secure side can write anything into the pool without corrupting it.
// Every block starts on an 8-byte boundary, is a multiple of 8 bytes long
// and is zeroed when handed out, so no block shows what an earlier user
// left there. Blocks are returned by their owner object (RAII).
//
// Thread safety: all members may be called from any thread; one mutex
// (mu_) guards the free list and the counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "ree_driver/queue_layout.h"
#include "ree_driver/status.h"

namespace ree_driver {

class Shm_pool;

// One allocated block; frees itself. Move-only.
class Pool_block {
 public:
  Pool_block() = default;
  Pool_block(Pool_block &&o) noexcept { *this = std::move(o); }
  Pool_block &operator=(Pool_block &&o) noexcept;
  Pool_block(const Pool_block &) = delete;
  Pool_block &operator=(const Pool_block &) = delete;
  ~Pool_block() { reset(); }

  void reset();
  [[nodiscard]] explicit operator bool() const { return pool_ != nullptr; }
  [[nodiscard]] std::byte *data() const { return data_; }
  [[nodiscard]] uint64_t phys() const { return phys_; }
  [[nodiscard]] size_t size() const { return size_; }  // as asked for (may be 0)

 private:
  friend class Shm_pool;
  Shm_pool *pool_ = nullptr;
  std::byte *data_ = nullptr;
  uint64_t phys_ = 0;
  size_t size_ = 0;
  uint64_t offset_ = 0;
  uint64_t span_ = 0;  // bytes taken from the pool (rounded up, at least 8)
};

class Shm_pool {
 public:
  static constexpr uint64_t kAlign = 8;

  // The pool must start 8-aligned (virtually and physically) and be at
  // least kAlign bytes; otherwise ok() is false and every alloc fails.
  explicit Shm_pool(const Region &region);
  Shm_pool(const Shm_pool &) = delete;
  Shm_pool &operator=(const Shm_pool &) = delete;
  ~Shm_pool();  // every block must have been returned

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const Region &region() const { return region_; }

  // A zeroed block of at least `size` bytes (a block of size 0 still takes
  // 8 bytes, so that it has an address inside the pool).
  [[nodiscard]] Result<Pool_block> alloc(size_t size);

  // True when [phys, phys + size) lies inside the pool (overflow-safe).
  [[nodiscard]] bool contains(uint64_t phys, uint64_t size) const;

  [[nodiscard]] size_t free_bytes() const;
  [[nodiscard]] size_t blocks_in_use() const;

 private:
  friend class Pool_block;
  void release(uint64_t offset, uint64_t span);

  Region region_;
  bool ok_ = false;
  mutable std::mutex mu_;
  std::map<uint64_t, uint64_t> free_;  // offset -> length, coalesced; guarded by mu_
  size_t free_bytes_ = 0;              // guarded by mu_
  size_t in_use_ = 0;                  // guarded by mu_
};

}  // namespace ree_driver
