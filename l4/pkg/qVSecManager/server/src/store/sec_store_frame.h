// The secure store's entries of four frame types in the control area
// (names, TA information, bind information, bind data), with the control
// block's bitmaps of used entries, the in-memory frames of used entries and
// the runs of bind-data blocks.
//
// Layouts (little-endian; bytes not named are zero):
//   Control_block (block 188): u32 magic 0x52C9486D @0; per type t (0..3)
//     u32 used count @4+28t and a 24-byte bitmap @8+28t.
//   Name_entry (128): u8 kind @0 (1: a TA name), u16 index @1, name @3 (1 to
//     124 bytes, then at least one zero).
//   Ta_info_entry (64): TEE_UUID @0, u16 name index @16 (0xFFFF none), u32
//     version counter @18, u8 flag @22, u16 bind-info index of slot 0 @23
//     and of slot 1 @25 (0xFFFF none), reserved 16 bytes @27 and 8 @43.
//   Bind_info_entry (64): u16 own index @0, u8 kind @2, u32 bind-data index
//     @3 (0xFFFFFFFF none), u16 block count @7 (4), u32 data length @9.
//   Bind data: 1024 bytes (4 blocks) per entry.
//
// A used entry is loaded only from a block that was read successfully; an
// entry is never made in a block that could not be read. Counts and
// lengths read from RPMB are bounded before use.
//
// Each type's map lock guards its bitmap, used count and load cursor; each
// frame list and the staging list have their own lock; no two are held
// together. Entry data and block flags are written without a lock (the
// store's users serialise whole operations).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <tee_uuid.h>

#include "../util/io_arena.h"
#include "sec_store_partition.h"

namespace secmgr {

enum Frame_type : std::uint32_t {
  kFrameName = 0,
  kFrameTaInfo = 1,
  kFrameBindInfo = 2,
  kFrameBindData = 3,
  kFrameTypes = 4,
};

struct Frame_type_row {
  const char *partition;
  std::uint32_t entry_size;  // bytes of an entry in a block (0: entries span blocks)
  std::uint32_t max_entries;
  std::uint32_t blocks;
  std::uint32_t per_block;  // entries per block
  std::uint32_t blocks_per_entry;
};
extern const Frame_type_row kFrameTypeTable[kFrameTypes];

inline constexpr std::uint32_t kControlMagic = 0x52C9486D;
inline constexpr std::uint32_t kBitmapBits = 192;  // 24 bytes
inline constexpr std::uint16_t kNoIndex16 = 0xFFFF;
inline constexpr std::uint32_t kNoIndex32 = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoFreeIndex = 0xFFFFFFFF;
inline constexpr std::uint32_t kBindDataBytes = 1024;
inline constexpr std::uint16_t kBindBlocks = 4;

// Offsets inside the entries.
namespace entry {
inline constexpr std::size_t kNameKind = 0, kNameIndex = 1, kNameText = 3, kNameMax = 124;
inline constexpr std::uint8_t kNameKindTa = 1;
inline constexpr std::size_t kTaUuid = 0, kTaNameIndex = 16, kTaCounter = 18, kTaFlag = 22, kTaBind0 = 23,
                             kTaBind1 = 25, kTaReserved16 = 27, kTaReserved8 = 43;
inline constexpr std::size_t kBindIndex = 0, kBindKind = 2, kBindData = 3, kBindBlockCount = 7,
                             kBindLength = 9;
}  // namespace entry

// Unaligned little-endian access to entry bytes.
[[nodiscard]] std::uint16_t get_u16(const std::uint8_t *p);
[[nodiscard]] std::uint32_t get_u32(const std::uint8_t *p);
void put_u16(std::uint8_t *p, std::uint16_t v);
void put_u32(std::uint8_t *p, std::uint32_t v);

struct Control_frame {
  std::uint32_t index = 0;
  Store_block_buffer *buf = nullptr;
  std::uint8_t *data = nullptr;
  std::uint32_t offset = 0;
  std::uint32_t size = kStoreBlockSize;
  void mark_dirty() {
    if (buf) buf->mark_dirty();
  }
};

struct Store_frame {
  std::uint32_t index = 0;
  Store_block_buffer *buf = nullptr;  // the block that holds the entry
  std::uint8_t *entry = nullptr;      // inside buf's data; null: no usable entry
  std::uint32_t slot = 0;             // index mod entries per block
  std::uint32_t entry_size = 0;
  std::uint32_t type = 0;
  void mark_dirty() {
    if (buf) buf->mark_dirty();
  }
};

struct Entry_map {
  Control_frame *ctrl = nullptr;
  std::uint8_t *bitmap = nullptr;      // in the control block's data
  std::uint8_t *used_count = nullptr;  // u32 in the control block's data
  std::uint32_t bits = 0;
  std::uint32_t cursor = 0;
  std::mutex lock;  // guards the bitmap, the used count and the cursor
};

struct Frame_list {
  std::list<std::unique_ptr<Store_frame>> frames;  // guarded by lock
  std::mutex lock;
};

class Secure_store_blocks_ref;

class Store_frame_manager {
 public:
  explicit Store_frame_manager(Sec_storage &store) : store_(store) {}
  Store_frame_manager(const Store_frame_manager &) = delete;
  Store_frame_manager &operator=(const Store_frame_manager &) = delete;

  // Points the maps at the control frame and loads a frame for every used
  // entry of types 0 to 2: 0; -1 without a control frame, or when a block
  // that holds a used entry cannot be read (nothing is loaded then, and the
  // unreadable blocks leave the cache so that the next open reads them).
  [[nodiscard]] int config_frame_map(Control_frame *ctrl);

  // A staged frame for entry `index` of `type` (entry null when its block
  // could not be read).
  Store_frame *set_frame(std::uint32_t type, std::uint32_t index);
  // A new entry, zeroed and staged; null when none is free or its block
  // cannot be read.
  Store_frame *alloc_frame(std::uint32_t type);
  [[nodiscard]] std::uint32_t alloc_frame_idx(std::uint32_t type);
  void free_frame_idx(std::uint32_t type, std::uint32_t index);
  void attach_staged_frames(bool mark_dirty);
  // Zeroes the staged frames' entries, clears their bits and frees them.
  void release_staged_frames();
  // Frees the staged frames without touching their entries or bits.
  void discard_staged_frames();

  [[nodiscard]] std::uint16_t find_name_entry_idx(const char *name, std::uint32_t length, std::uint8_t kind,
                                                  bool create);
  [[nodiscard]] Store_frame *find_name_entry(std::uint16_t index);
  [[nodiscard]] bool remove_name_entry(std::uint16_t index);
  [[nodiscard]] Store_frame *find_ta_info_entry(const TEE_UUID &uuid, bool create);
  [[nodiscard]] bool remove_ta_info_entry(Store_frame *frame);
  [[nodiscard]] Store_frame *create_bind_info_entry(std::uint8_t kind, std::uint32_t length);
  [[nodiscard]] Store_frame *find_bind_info_entry(std::uint16_t index);
  [[nodiscard]] bool remove_bind_info_entry(Store_frame *frame);
  [[nodiscard]] std::unique_ptr<Secure_store_blocks_ref> find_data_entry(std::uint32_t type,
                                                                         std::uint32_t block,
                                                                         std::uint32_t count, bool allocate);
  [[nodiscard]] int remove_data_entry(std::uint32_t type, Secure_store_blocks_ref &ref);

  void clear_all_frames();
  void reset_frame_counters();

  // The bind-data entry index of a block run, or kNoFreeIndex.
  [[nodiscard]] std::uint32_t data_index_of(std::uint32_t block) const;
  [[nodiscard]] std::uint32_t data_block_of(std::uint32_t index) const;
  [[nodiscard]] std::size_t frame_count(std::uint32_t type);
  [[nodiscard]] std::size_t staged_count();
  [[nodiscard]] std::uint32_t used_count(std::uint32_t type);
  [[nodiscard]] bool bit_set(std::uint32_t type, std::uint32_t index);
  [[nodiscard]] Sec_storage &store() { return store_; }

 private:
  [[nodiscard]] std::uint32_t search_free_idx(std::uint32_t type);
  void stage(std::unique_ptr<Store_frame> f);
  std::unique_ptr<Store_frame> unlink(std::uint32_t type, Store_frame *frame);

  Sec_storage &store_;
  Entry_map maps_[kFrameTypes];
  std::uint32_t start_[kFrameTypes] = {};
  Frame_list lists_[kFrameTypes];
  Frame_list staging_;
};

// An in-memory copy of a run of blocks (bind data).
class Secure_store_blocks_ref {
 public:
  Secure_store_blocks_ref(Block_io &io, std::uint32_t start, std::uint32_t count);
  ~Secure_store_blocks_ref();  // commits, then frees
  Secure_store_blocks_ref(const Secure_store_blocks_ref &) = delete;
  Secure_store_blocks_ref &operator=(const Secure_store_blocks_ref &) = delete;

  [[nodiscard]] bool ok() const { return bool(buf_); }
  [[nodiscard]] int read_data(void *dst, std::uint32_t length);
  [[nodiscard]] int write_data(const void *src, std::uint32_t offset, std::uint32_t length);
  [[nodiscard]] int reload();
  [[nodiscard]] int commit();
  // Zeroes the whole copy and marks it for writing.
  void zero();
  [[nodiscard]] std::uint32_t start() const { return start_; }
  [[nodiscard]] std::uint32_t count() const { return count_; }
  [[nodiscard]] std::uint32_t bytes() const { return bytes_; }

 private:
  Block_io &io_;
  std::uint32_t start_, count_, bytes_;
  bool dirty_ = false;
  bool stale_ = true;
  Io_buffer buf_;
};

}  // namespace secmgr
