/*
 * Keeps the entries of the secure store: names, TA information and bind information as fixed-size
 * records inside cached blocks, and bind data as runs of whole blocks. The control block holds a
 * count and a bitmap for each type, and config_frame_map has to map them before anything else
 * works. A Store_frame points at one entry. New and removed frames wait in a staging list until
 * attach_staged_frames puts them into the list of their type or release_staged_frames zeroes their
 * entries and frees their indexes. Bind data has no frames; Secure_store_blocks_ref buffers a run
 * and writes it back.
 */
#include "sec_store_frame.h"

#include <cstring>
#include <new>

#include "../util/sec_log.h"

#define FRAME_ERR(fmt, ...) SEC_ERR("sec_store_frame", fmt __VA_OPT__(, ) __VA_ARGS__)
#define CTRL_ERR(fmt, ...) SEC_ERR("sec_store_control", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

// Entry size times entries per block must not exceed the 256-byte block: 128 * 2 and 64 * 4 fill
// it exactly. The counts have to agree as well: 96 blocks of 2 hold 192 names, 25 blocks of 4 hold
// 100 entries. Bind data has entry size 0, which makes set_frame leave its entry null.
const Frame_type_row kFrameTypeTable[kFrameTypes] = {
    {"_l1_secmgr_ctrl_name", 128, 192, 96, 2, 0},
    {"_l1_secmgr_ctrl_tainfo", 64, 100, 25, 4, 0},
    {"_l1_secmgr_ctrl_bind_info", 64, 100, 25, 4, 0},
    {"_l1_secmgr_ctrl_bind_data", 0, 100, 400, 0, kBindBlocks},
};

// These four copy bytewise, so p needs no alignment. Values are stored in the processor's own byte
// order.
std::uint16_t get_u16(const std::uint8_t *p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
std::uint32_t get_u32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void put_u16(std::uint8_t *p, std::uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
void put_u32(std::uint8_t *p, std::uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

namespace {

// Bits count from the low end of each byte: index 10 is bit 2 of byte 1.
bool test_bit(const std::uint8_t *bitmap, std::uint32_t i) {
  return (bitmap[i / 8] >> (i % 8)) & 1;
}
void set_bit(std::uint8_t *bitmap, std::uint32_t i) {
  bitmap[i / 8] = std::uint8_t(bitmap[i / 8] | (1u << (i % 8)));
}
void clear_bit(std::uint8_t *bitmap, std::uint32_t i) {
  bitmap[i / 8] = std::uint8_t(bitmap[i / 8] & ~(1u << (i % 8)));
}

// The stored name of a name entry: 1 to 124 bytes followed by a zero; 0
// when the entry holds none (a damaged entry has no zero in reach).
std::size_t stored_name_len(const std::uint8_t *name_entry) {
  const std::size_t n =
      strnlen(reinterpret_cast<const char *>(name_entry + entry::kNameText), entry::kNameMax + 1);
  return n > entry::kNameMax ? 0 : n;
}

// The first frame of `l`, taken out of it; null when `l` is empty.
std::unique_ptr<Store_frame> take_first(Frame_list &l) {
  // The lock is given up before the frame is returned, so callers that go on to lock another list
  // never hold two at once.
  std::lock_guard<std::mutex> g(l.lock);
  if (l.frames.empty()) return nullptr;
  std::unique_ptr<Store_frame> f = std::move(l.frames.front());
  l.frames.pop_front();
  return f;
}

// The frame of `l` whose entry holds `index` in the u16 at `offset`; null
// when none does.
Store_frame *find_by_u16(Frame_list &l, std::size_t offset, std::uint16_t index) {
  // The pointer outlives the lock but stays owned by the list; it is valid until the frame is
  // destroyed.
  std::lock_guard<std::mutex> g(l.lock);
  for (const auto &f : l.frames)
    if (f->entry && get_u16(f->entry + offset) == index) return f.get();
  return nullptr;
}

}  // namespace

// ---- maps and frames -----------------------------------------------------------

int Store_frame_manager::config_frame_map(Control_frame *ctrl) {
  if (!ctrl || !ctrl->data) return -1;
  for (std::uint32_t t = 0; t < kFrameTypes; ++t) {
    Entry_map &m = maps_[t];
    std::lock_guard<std::mutex> g(m.lock);
    m.ctrl = ctrl;
    // Each type takes 28 bytes after the 4-byte magic: a 4-byte count, then 24 bytes of bitmap,
    // enough for 192 bits. Type 0 has its count at 4 and bitmap at 8, type 1 at 32 and 36.
    m.bitmap = ctrl->data + 8 + 28 * t;
    m.used_count = ctrl->data + 4 + 28 * t;
    const std::uint32_t want = kFrameTypeTable[t].max_entries;
    if (want > kBitmapBits) CTRL_ERR("maximun entry %d < required %d\n\n", int(kBitmapBits), int(want));
    m.bits = want > kBitmapBits ? kBitmapBits : want;
    m.cursor = 0;
    // The count must agree with the bitmap (a damaged count is taken from it).
    std::uint32_t set = 0;
    for (std::uint32_t i = 0; i < m.bits; ++i)
      set += test_bit(m.bitmap, i);
    if (get_u32(m.used_count) != set) put_u32(m.used_count, set);
    start_[t] = store_.partitions().start_of(part_name(kFrameTypeTable[t].partition));
  }
  // Stops before bind data, whose blocks are read when a run is used.
  for (std::uint32_t t = 0; t < kFrameBindData; ++t) {
    Entry_map &m = maps_[t];
    std::unique_lock<std::mutex> g(m.lock);
    while (m.cursor < m.bits) {
      // The cursor moves on before the lock is released, so the scan resumes at the next index.
      const std::uint32_t i = m.cursor++;
      if (!test_bit(m.bitmap, i)) continue;
      // Released because set_frame fetches a block and takes the staging lock.
      g.unlock();
      (void)set_frame(t, i);
      g.lock();
    }
  }
  // Every used entry must come from a block that was read.
  bool all_read = true;
  {
    std::lock_guard<std::mutex> g(staging_.lock);
    for (const auto &f : staging_.frames)
      if (!f->entry) all_read = false;
  }
  if (!all_read) {
    // The frames are discarded, not released: releasing would zero entries and clear bits of a
    // store whose data may be intact.
    discard_staged_frames();
    store_.cache().drop_invalid();
    return -1;
  }
  // Nothing is marked dirty, as the entries are just as they were loaded.
  attach_staged_frames(false);
  return 0;
}

// Builds the frame for an index that is already reserved and puts it in the staging list, which
// owns it. The frame is staged even when its block cannot be had; its entry is null then, and
// callers have to check for that.
Store_frame *Store_frame_manager::set_frame(std::uint32_t type, std::uint32_t index) {
  std::unique_ptr<Store_frame> f(new (std::nothrow) Store_frame);
  if (!f) return nullptr;
  f->index = index;
  f->type = type;
  const Frame_type_row &row = kFrameTypeTable[type];
  if (row.entry_size != 0) {
    // Name index 5 with 2 per block lies in block start + 2, slot 1, offset 128. TA information
    // index 7 with 4 per block lies in block start + 1, slot 3, offset 192.
    const std::uint32_t block = start_[type] + index / row.per_block;
    f->slot = index % row.per_block;
    f->entry_size = row.entry_size;
    const std::uint32_t offset = row.entry_size * f->slot;
    Store_block_buffer *b = store_.get_block_buffer(block, true);
    if (offset > kStoreBlockSize - 1) {
      FRAME_ERR("frame exceeds block limited\n\n");
    } else if (!b || b->invalid) {
      FRAME_ERR("block data is not valid\n\n");
    } else {
      f->buf = b;
      f->entry = b->data.data() + offset;
    }
  }
  // Taken before the move, which leaves f empty.
  Store_frame *p = f.get();
  stage(std::move(f));
  return p;
}

void Store_frame_manager::stage(std::unique_ptr<Store_frame> f) {
  std::lock_guard<std::mutex> g(staging_.lock);
  staging_.frames.push_back(std::move(f));
}

// Finds and reserves in one step under the map lock, so two callers cannot get the same index. The
// lowest clear bit wins: with bits 0 and 1 set it returns 2 and the count goes from 2 to 3.
std::uint32_t Store_frame_manager::search_free_idx(std::uint32_t type) {
  Entry_map &m = maps_[type];
  std::lock_guard<std::mutex> g(m.lock);
  if (m.bits == 0 || !m.bitmap) return kNoFreeIndex;
  for (std::uint32_t i = 0; i < m.bits; ++i) {
    if (test_bit(m.bitmap, i)) continue;
    set_bit(m.bitmap, i);
    put_u32(m.used_count, get_u32(m.used_count) + 1);
    if (m.ctrl) m.ctrl->mark_dirty();
    return i;
  }
  return kNoFreeIndex;
}

std::uint32_t Store_frame_manager::alloc_frame_idx(std::uint32_t type) {
  if (type >= kFrameTypes) return kNoFreeIndex;
  const std::uint32_t i = search_free_idx(type);
  if (i == kNoFreeIndex) FRAME_ERR("no more type %d frame is avaliable\n\n", int(type));
  return i;
}

void Store_frame_manager::free_frame_idx(std::uint32_t type, std::uint32_t index) {
  if (type >= kFrameTypes) return;
  Entry_map &m = maps_[type];
  std::lock_guard<std::mutex> g(m.lock);
  // Freeing an index that is already free does nothing, which keeps the count in step with the
  // bitmap.
  if (index >= m.bits || !m.bitmap || !test_bit(m.bitmap, index)) return;
  clear_bit(m.bitmap, index);
  const std::uint32_t used = get_u32(m.used_count);
  if (used > 0) put_u32(m.used_count, used - 1);
  if (m.ctrl) m.ctrl->mark_dirty();
}

// Reserves an index, stages a frame for it and zeroes the entry. The caller fills the entry in and
// later attaches or releases the staged frames; until then the lookups do not find it.
Store_frame *Store_frame_manager::alloc_frame(std::uint32_t type) {
  const std::uint32_t i = alloc_frame_idx(type);
  if (i == kNoFreeIndex) return nullptr;
  Store_frame *f = set_frame(type, i);
  if (!f || !f->entry) {
    // No block to hold it: the entry stays free.
    if (f) {
      std::lock_guard<std::mutex> g(staging_.lock);
      // Takes out this one frame; others staged by the same operation stay. It has to go before
      // the index is freed, or a later release would free an index that may have a new user.
      staging_.frames.remove_if([f](const std::unique_ptr<Store_frame> &x) { return x.get() == f; });
    }
    free_frame_idx(type, i);
    return nullptr;
  }
  // Clears what an earlier entry may have left in the slot.
  std::memset(f->entry, 0, f->entry_size);
  f->mark_dirty();
  return f;
}

// Accepts the staged changes of an operation. Frames that a remove function staged go back into
// their list as well, so a removal is completed by release_staged_frames, not by this.
void Store_frame_manager::attach_staged_frames(bool mark_dirty) {
  while (std::unique_ptr<Store_frame> f = take_first(staging_)) {
    if (mark_dirty) f->mark_dirty();
    Frame_list &l = lists_[f->type];
    std::lock_guard<std::mutex> g(l.lock);
    l.frames.push_back(std::move(f));
  }
}

// Ends a removal or undoes an allocation: the entry is wiped and its index becomes free.
void Store_frame_manager::release_staged_frames() {
  while (std::unique_ptr<Store_frame> f = take_first(staging_)) {
    if (f->entry) {
      // The wipe comes before the index is freed; the other way round it could destroy an entry
      // just written by the next user of that index.
      std::memset(f->entry, 0, f->entry_size);
      f->mark_dirty();
    }
    free_frame_idx(f->type, f->index);
  }
}

// Destroys the frames alone; stored entries and bitmap bits are left as they are.
void Store_frame_manager::discard_staged_frames() {
  std::lock_guard<std::mutex> g(staging_.lock);
  staging_.frames.clear();
}

// Hands the frame over to the caller. Null means that it was not in the list, for example because
// it is still staged.
std::unique_ptr<Store_frame> Store_frame_manager::unlink(std::uint32_t type, Store_frame *frame) {
  Frame_list &l = lists_[type];
  std::lock_guard<std::mutex> g(l.lock);
  for (auto it = l.frames.begin(); it != l.frames.end(); ++it)
    if (it->get() == frame) {
      std::unique_ptr<Store_frame> f = std::move(*it);
      l.frames.erase(it);
      return f;
    }
  return nullptr;
}

// ---- names ---------------------------------------------------------------------

std::uint16_t Store_frame_manager::find_name_entry_idx(const char *name, std::uint32_t length,
                                                       std::uint8_t kind, bool create) {
  if (!name || length < 1 || length > entry::kNameMax) {
    FRAME_ERR("find name entry param error\n\n");
    return kNoIndex16;
  }
  {
    // Attached frames alone are searched, so a name that was created but not yet attached is not
    // found by a second call.
    Frame_list &l = lists_[kFrameName];
    std::lock_guard<std::mutex> g(l.lock);
    for (const auto &f : l.frames) {
      if (!f->entry) continue;
      // Comparing the lengths first keeps "tee" from matching a stored "tee_a".
      if (stored_name_len(f->entry) == length && std::memcmp(f->entry + entry::kNameText, name, length) == 0)
        return std::uint16_t(f->index);
    }
  }
  if (!create) return kNoIndex16;
  Store_frame *f = alloc_frame(kFrameName);
  if (!f) {
    FRAME_ERR("no more name entry\n\n");
    return kNoIndex16;
  }
  // No mark_dirty is needed here, since alloc_frame has already marked the block.
  put_u16(f->entry + entry::kNameIndex, std::uint16_t(f->index));
  f->entry[entry::kNameKind] = kind;
  std::memcpy(f->entry + entry::kNameText, name, length);
  return std::uint16_t(f->index);
}

Store_frame *Store_frame_manager::find_name_entry(std::uint16_t index) {
  if (index == kNoIndex16) return nullptr;
  return find_by_u16(lists_[kFrameName], entry::kNameIndex, index);
}

bool Store_frame_manager::remove_name_entry(std::uint16_t index) {
  if (index == kNoIndex16) return false;
  // Staged frames are not looked at, so a TA information entry staged for removal no longer holds
  // its name. Remove it first, then the name.
  if (find_by_u16(lists_[kFrameTaInfo], entry::kTaNameIndex, index)) return false;  // a TA still names it
  Store_frame *f = find_name_entry(index);
  // An entry that is already gone counts as removed.
  if (!f) return true;
  // The entry keeps its bytes and index until release_staged_frames runs.
  if (std::unique_ptr<Store_frame> own = unlink(kFrameName, f)) stage(std::move(own));
  return true;
}

// ---- TA information --------------------------------------------------------------

Store_frame *Store_frame_manager::find_ta_info_entry(const TEE_UUID &uuid, bool create) {
  {
    Frame_list &l = lists_[kFrameTaInfo];
    std::lock_guard<std::mutex> g(l.lock);
    for (const auto &f : l.frames)
      if (f->entry && std::memcmp(f->entry + entry::kTaUuid, &uuid, sizeof uuid) == 0) return f.get();
  }
  if (!create) return nullptr;
  Store_frame *f = alloc_frame(kFrameTaInfo);
  if (!f) return nullptr;
  std::memcpy(f->entry + entry::kTaUuid, &uuid, sizeof uuid);
  // The zeroed entry will not do here, because 0 is a valid index: the three references would all
  // point at entry 0.
  put_u16(f->entry + entry::kTaNameIndex, kNoIndex16);
  put_u16(f->entry + entry::kTaBind0, kNoIndex16);
  put_u16(f->entry + entry::kTaBind1, kNoIndex16);
  return f;
}

bool Store_frame_manager::remove_ta_info_entry(Store_frame *frame) {
  if (!frame) return false;
  if (std::unique_ptr<Store_frame> own = unlink(kFrameTaInfo, frame)) stage(std::move(own));
  return true;
}

// ---- bind information ------------------------------------------------------------

Store_frame *Store_frame_manager::create_bind_info_entry(std::uint8_t kind, std::uint32_t length) {
  Store_frame *f = alloc_frame(kFrameBindInfo);
  if (!f) return nullptr;
  put_u16(f->entry + entry::kBindIndex, std::uint16_t(f->index));
  f->entry[entry::kBindKind] = kind;
  // No data run is linked yet; the caller stores one later.
  put_u32(f->entry + entry::kBindData, kNoIndex32);
  // The run has the same number of blocks whatever the length is.
  put_u16(f->entry + entry::kBindBlockCount, kBindBlocks);
  put_u32(f->entry + entry::kBindLength, length);
  return f;
}

Store_frame *Store_frame_manager::find_bind_info_entry(std::uint16_t index) {
  if (index == kNoIndex16) return nullptr;
  return find_by_u16(lists_[kFrameBindInfo], entry::kBindIndex, index);
}

// Refuses while an attached TA information entry refers to this one in either of its two slots.
// The caller has to clear those references or stage that entry first.
bool Store_frame_manager::remove_bind_info_entry(Store_frame *frame) {
  if (!frame || !frame->entry) return false;
  const std::uint16_t index = get_u16(frame->entry + entry::kBindIndex);
  {
    Frame_list &l = lists_[kFrameTaInfo];
    std::lock_guard<std::mutex> g(l.lock);
    for (const auto &f : l.frames)
      if (f->entry &&
          (get_u16(f->entry + entry::kTaBind0) == index || get_u16(f->entry + entry::kTaBind1) == index))
        return false;
  }
  if (std::unique_ptr<Store_frame> own = unlink(kFrameBindInfo, frame)) stage(std::move(own));
  return true;
}

// ---- bind data -------------------------------------------------------------------

std::uint32_t Store_frame_manager::data_index_of(std::uint32_t block) const {
  const std::uint32_t start = start_[kFrameBindData];
  if (block < start || (block - start) % kBindBlocks != 0) return kNoFreeIndex;
  const std::uint32_t i = (block - start) / kBindBlocks;
  return i < kFrameTypeTable[kFrameBindData].max_entries ? i : kNoFreeIndex;
}

std::uint32_t Store_frame_manager::data_block_of(std::uint32_t index) const {
  return start_[kFrameBindData] + kBindBlocks * index;
}

std::unique_ptr<Secure_store_blocks_ref> Store_frame_manager::find_data_entry(std::uint32_t type,
                                                                              std::uint32_t block,
                                                                              std::uint32_t count,
                                                                              bool allocate) {
  if (type != kFrameBindData) {
    FRAME_ERR("data entry type is not supported: %d\n\n", int(type));
    return nullptr;
  }
  // With allocate set, the block and count passed in are ignored and replaced by those of the
  // newly reserved run.
  if (allocate) {
    const std::uint32_t i = search_free_idx(kFrameBindData);
    if (i == kNoFreeIndex) {
      FRAME_ERR("no more type %d frame is avaliable\n\n", int(type));
      FRAME_ERR("no more data entry, type: %d\n\n", int(type));
      return nullptr;
    }
    block = data_block_of(i);
    count = kBindBlocks;
  }
  std::unique_ptr<Secure_store_blocks_ref> ref(new (std::nothrow)
                                                   Secure_store_blocks_ref(store_, block, count));
  if (!ref || !ref->ok()) {
    FRAME_ERR("out of memory, please check!\n\n");
    FRAME_ERR("system is out of memory\n\n");
    // Gives back the index reserved above, which would otherwise stay taken with no data behind
    // it.
    if (allocate) free_frame_idx(kFrameBindData, data_index_of(block));
    return nullptr;
  }
  return ref;
}

int Store_frame_manager::remove_data_entry(std::uint32_t type, Secure_store_blocks_ref &ref) {
  if (type != kFrameBindData) {
    FRAME_ERR("data entry not supported for type %d\n\n", int(type));
    return -1;
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (ref.start() < start_[kFrameBindData]) {
    FRAME_ERR("invalid block start for entry type %d\n\n", int(type));
    return -1;
  }
  free_frame_idx(kFrameBindData, (ref.start() - start_[kFrameBindData]) / kBindBlocks);
  // Only the buffer is zeroed here; the zeros are written by the next commit or by the destructor
  // of ref.
  ref.zero();
  return 0;
}

// ---- whole-manager operations --------------------------------------------------------

void Store_frame_manager::clear_all_frames() {
  for (std::uint32_t t = 0; t < kFrameBindData; ++t)
    while (std::unique_ptr<Store_frame> f = take_first(lists_[t]))
      stage(std::move(f));
  release_staged_frames();
}

void Store_frame_manager::reset_frame_counters() {
  for (Entry_map &m : maps_) {
    std::lock_guard<std::mutex> g(m.lock);
    if (m.used_count) put_u32(m.used_count, 0);
    m.cursor = 0;
    if (m.ctrl) m.ctrl->mark_dirty();
  }
}

std::size_t Store_frame_manager::frame_count(std::uint32_t type) {
  std::lock_guard<std::mutex> g(lists_[type].lock);
  return lists_[type].frames.size();
}

std::size_t Store_frame_manager::staged_count() {
  std::lock_guard<std::mutex> g(staging_.lock);
  return staging_.frames.size();
}

std::uint32_t Store_frame_manager::used_count(std::uint32_t type) {
  // Before config_frame_map has run there is no count to read, and the result is 0.
  std::lock_guard<std::mutex> g(maps_[type].lock);
  return maps_[type].used_count ? get_u32(maps_[type].used_count) : 0;
}

bool Store_frame_manager::bit_set(std::uint32_t type, std::uint32_t index) {
  std::lock_guard<std::mutex> g(maps_[type].lock);
  return maps_[type].bitmap && index < maps_[type].bits && test_bit(maps_[type].bitmap, index);
}

// ---- runs of blocks -----------------------------------------------------------------

Secure_store_blocks_ref::Secure_store_blocks_ref(Block_io &io, std::uint32_t start, std::uint32_t count)
    : io_(io), start_(start), count_(count), bytes_(count * kStoreBlockSize), buf_(bytes_) {}

// A failed write cannot be reported from here; a caller that needs the result has to call commit
// itself first.
Secure_store_blocks_ref::~Secure_store_blocks_ref() {
  (void)commit();
}

// Reads from the start of the run. The device is read only while the buffer is stale, and then the
// whole run is loaded.
int Secure_store_blocks_ref::read_data(void *dst, std::uint32_t length) {
  if (length > bytes_) {
    FRAME_ERR("buffer size %d exceed block limit %d\n\n", int(length), int(bytes_));
    return -1;
  }
  if (stale_ && reload() != 0) return -1;
  std::memcpy(dst, buf_.data(), length);
  return 0;
}

int Secure_store_blocks_ref::write_data(const void *src, std::uint32_t offset, std::uint32_t length) {
  // The sum is formed in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
  // pass the check.
  if (std::uint64_t(offset) + length > bytes_) {
    FRAME_ERR("buffer size %d exceed block limit %d\n\n", int(std::uint64_t(offset) + length), int(bytes_));
    return -1;
  }
  // commit writes the whole run, so a partial write has to load the rest first, or stale bytes
  // would replace stored ones. For a run of 2 blocks, writing 100 bytes loads first, while writing
  // all 512 at offset 0 does not.
  if (stale_ && !(offset == 0 && length == bytes_) && reload() != 0) return -1;
  std::memcpy(buf_.data() + offset, src, length);
  stale_ = false;
  dirty_ = true;
  return 0;
}

// Overwrites the whole buffer. The callers here use it while stale_ is set, and each write clears
// stale_, so unsaved data is not lost.
int Secure_store_blocks_ref::reload() {
  if (!buf_) return -1;
  if (io_.read(start_, buf_.data(), bytes_) != 0) {
    FRAME_ERR("read data failed, block %d, size %d\n\n", int(start_), int(bytes_));
    return -1;
  }
  stale_ = false;
  return 0;
}

int Secure_store_blocks_ref::commit() {
  if (!dirty_ || !buf_) return 0;
  if (io_.write(start_, buf_.data(), bytes_) != 0) {
    FRAME_ERR("write data failed, block %d, size %d\n\n", int(start_), int(bytes_));
    // dirty_ stays set, so a later commit or the destructor tries the write again.
    return -1;
  }
  dirty_ = false;
  return 0;
}

void Secure_store_blocks_ref::zero() {
  if (!buf_) return;
  // The full run is replaced, so there is no need to load it first.
  std::memset(buf_.data(), 0, bytes_);
  stale_ = false;
  dirty_ = true;
}

}  // namespace secmgr
