// The secure store's lowest layer, inside the security manager's RPMB
// region (1024 blocks of 256 bytes; the store uses the first 800): opening
// the store, the table of named partitions, the cache of 256-byte blocks
// with their dirty and invalid flags, the write-back of dirty blocks and
// the zero-writing of block ranges.
//
// A block whose read failed stays invalid: it is read again whenever it is
// asked for with reading, it is never marked dirty and never written back,
// so a failed read is never taken for the block's contents.
//
// The store is used from the verify path only, which serialises whole
// operations. The partition-list lock guards the partition list, the
// block-cache lock the cache list; no two are held together.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "../util/io_arena.h"
#include "rpmb_access.h"

namespace secmgr {

class Store_frame_manager;
struct Control_frame;

inline constexpr std::size_t kPartNameSize = 128;
using Part_name = std::array<char, kPartNameSize>;
// `name` zero-padded to 128 bytes.
[[nodiscard]] Part_name part_name(std::string_view name);
inline constexpr std::uint32_t kNoPartition = 0xFFFFFFFF;

// Names of the partitions the store's own operations use.
inline constexpr const char kInfoArea[] = "l1_virtual_secmgr_info";
inline constexpr const char kCtrlArea[] = "l1_virtual_secmgr_ctrl";
inline constexpr std::uint32_t kStoreBlocksRequired = 800;

struct Secure_store_partition {
  Part_name name{};
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

class Partition_list {
 public:
  Secure_store_partition &add(const Part_name &name, std::uint32_t start, std::uint32_t count);
  void clear();
  [[nodiscard]] std::uint32_t start_of(const Part_name &name) const;
  [[nodiscard]] std::uint32_t count_of(const Part_name &name) const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::list<Secure_store_partition> parts_;  // guarded by lock_; new nodes at the tail
};

struct Store_block_buffer {
  std::uint32_t key = 0;    // lookup key
  std::uint32_t block = 0;  // address for reading and writing (== key)
  Io_buffer data;           // 256 bytes, in the I/O arena
  bool dirty = false;
  bool invalid = true;  // until a read of the block has succeeded
  Block_io *io = nullptr;

  // Marks a change for the write-back; a block never read successfully is
  // never written back, so nothing is marked.
  void mark_dirty() {
    if (!invalid) dirty = true;
  }
};

class Block_cache {
 public:
  // The entry of `block`; made (and read when `read` is set) when absent.
  // A cached entry that is still invalid is read again when `read` is set.
  // Null when no buffer is left.
  Store_block_buffer *get(std::uint32_t block, bool read, Block_io *io);
  // Writes back every dirty entry in the order the entries came: 0, or -1
  // at the first failed write (it and later entries stay dirty).
  [[nodiscard]] int commit();
  // Forgets every entry (dirty contents are lost).
  void clear();
  // Forgets the entries that are still invalid.
  void drop_invalid();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::list<std::unique_ptr<Store_block_buffer>> entries_;  // guarded by lock_
};

class Sec_storage final : public Block_io {
 public:
  // The program's store over the live RPMB access; made on first use, never freed.
  static Sec_storage *instance();

  explicit Sec_storage(Rpmb_access &rpmb);
  ~Sec_storage() override;
  Sec_storage(const Sec_storage &) = delete;
  Sec_storage &operator=(const Sec_storage &) = delete;

  // 0 when the store is ready (also when it already was), -1 on a failure.
  [[nodiscard]] int open_store();
  // The ready flag; logs "Secure store is not ready!" when it is 0.
  [[nodiscard]] bool ready();
  [[nodiscard]] bool is_ready() const { return ready_; }

  [[nodiscard]] int open_sst();
  [[nodiscard]] int add_virtual_parts();
  // Writes zeros over `count` blocks from `start`, 32 at a time: 0, or 2
  // when the zero buffer cannot be had (failed writes are logged).
  [[nodiscard]] int reset_blocks(std::uint32_t start, std::uint32_t count);

  std::uint32_t read(std::uint32_t block, void *buf, std::uint32_t bytes) override;
  std::uint32_t write(std::uint32_t block, const void *buf, std::uint32_t bytes) override;

  Store_block_buffer *get_block_buffer(std::uint32_t block, bool read, Block_io *io = nullptr) {
    return cache_.get(block, read, io ? io : this);
  }
  [[nodiscard]] int commit() { return cache_.commit(); }

  [[nodiscard]] Partition_list &partitions() { return parts_; }
  [[nodiscard]] Block_cache &cache() { return cache_; }
  [[nodiscard]] Rpmb_access &rpmb() { return rpmb_; }
  // The frame manager context, null until the store loaded its frames once.
  [[nodiscard]] Store_frame_manager *frames() { return frames_.get(); }
  std::unique_ptr<Store_frame_manager> &frames_slot() { return frames_; }
  std::unique_ptr<Control_frame> &control_slot() { return control_; }

 private:
  Rpmb_access &rpmb_;
  bool ready_ = false;
  bool device_open_ = false;
  Partition_list parts_;
  Block_cache cache_;
  std::unique_ptr<Control_frame> control_;
  std::unique_ptr<Store_frame_manager> frames_;
};

}  // namespace secmgr
