#include "sec_store_partition.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "../util/sec_log.h"
#include "sec_store_control.h"
#include "sec_store_frame.h"

#define PART_ERR(fmt, ...) SEC_ERR("sec_store_partition", fmt __VA_OPT__(, ) __VA_ARGS__)
#define FRAME_ERR(fmt, ...) SEC_ERR("sec_store_frame", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

struct Part_row {
  const char *name;
  std::uint32_t start;
  std::uint32_t count;
};

// The partitions in the order they are added (256-byte blocks). The two
// area partitions overlap the named partitions inside them.
constexpr Part_row kPartitionTable[] = {
    {"_l1_secmgr_info_tee", 3, 1},
    {"_l1_secmgr_info_tee_ca_cert", 4, 8},
    {"_l1_secmgr_info_tee_ca_keypair", 12, 10},
    {"_l1_secmgr_info_tfw_cert", 22, 8},
    {"_l1_secmgr_info_tfw_keypair", 30, 10},
    {"_l1_secmgr_info_tee_cert", 40, 8},
    {"_l1_secmgr_info_tee_keypair", 48, 10},
    {"_l1_secmgr_info_tam_ca_list", 58, 40},
    {"_l1_secmgr_info_sp_ca_list", 98, 40},
    {"_l1_secmgr_info_tee_data_reserved", 138, 50},
    {kInfoArea, 0, 188},
    {"_l1_secmgr_ctrl_zero", 188, 8},
    {"_l1_secmgr_ctrl_name", 196, 96},
    {"_l1_secmgr_ctrl_tainfo", 292, 25},
    {"_l1_secmgr_ctrl_bind_info", 317, 25},
    {"_l1_secmgr_ctrl_reserved", 342, 58},
    {"_l1_secmgr_ctrl_bind_data", 400, 400},
    {kCtrlArea, 188, 612},
};

constexpr std::uint32_t kZeroRunBlocks = 32;

}  // namespace

Part_name part_name(std::string_view name) {
  Part_name n{};
  std::memcpy(n.data(), name.data(), std::min(name.size(), kPartNameSize - 1));
  return n;
}

// ---- partitions ---------------------------------------------------------------

Secure_store_partition &Partition_list::add(const Part_name &name, std::uint32_t start, std::uint32_t count) {
  std::lock_guard<std::mutex> g(lock_);
  parts_.push_back(Secure_store_partition{name, start, count});
  return parts_.back();
}

void Partition_list::clear() {
  for (;;) {
    std::lock_guard<std::mutex> g(lock_);
    if (parts_.empty()) return;
    parts_.pop_front();
  }
}

std::uint32_t Partition_list::start_of(const Part_name &name) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto &p : parts_)
    if (p.name == name) return p.start;
  return kNoPartition;
}

std::uint32_t Partition_list::count_of(const Part_name &name) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto &p : parts_)
    if (p.name == name) return p.count;
  return kNoPartition;
}

std::size_t Partition_list::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return parts_.size();
}

// ---- block cache ----------------------------------------------------------------

Store_block_buffer *Block_cache::get(std::uint32_t block, bool read, Block_io *io) {
  Store_block_buffer *found = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto &e : entries_)
      if (e->key == block) {
        found = e.get();
        break;
      }
  }
  if (found) {
    // A block whose read failed is read again: its data means nothing.
    if (read && found->invalid) {
      Io_buffer fresh(kStoreBlockSize);
      if (fresh && found->io->read(found->block, fresh.data(), kStoreBlockSize) == 0) {
        std::memcpy(found->data.data(), fresh.data(), kStoreBlockSize);
        found->invalid = false;
        found->dirty = false;
      }
    }
    return found;
  }

  std::unique_ptr<Store_block_buffer> e(new (std::nothrow) Store_block_buffer);
  if (!e) return nullptr;
  e->data = Io_buffer(kStoreBlockSize);
  if (!e->data) return nullptr;
  e->key = e->block = block;
  e->io = io;
  if (read && io->read(block, e->data.data(), kStoreBlockSize) == 0) e->invalid = false;

  std::lock_guard<std::mutex> g(lock_);
  // Another caller may have made the entry meanwhile: there is one per block.
  for (auto &other : entries_)
    if (other->key == block) return other.get();
  entries_.push_back(std::move(e));
  return entries_.back().get();
}

int Block_cache::commit() {
  // The verify path serialises every use of the store; the walk needs no lock.
  for (auto &e : entries_) {
    if (!e->dirty || e->invalid) continue;
    if (e->io->write(e->block, e->data.data(), kStoreBlockSize) != 0) {
      FRAME_ERR("write data failed, block %d, size %d\n\n", int(e->block), int(kStoreBlockSize));
      return -1;
    }
    e->dirty = false;
  }
  return 0;
}

void Block_cache::clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

void Block_cache::drop_invalid() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.remove_if([](const std::unique_ptr<Store_block_buffer> &e) { return e->invalid; });
}

std::size_t Block_cache::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

// ---- the store ------------------------------------------------------------------

Sec_storage::Sec_storage(Rpmb_access &rpmb) : rpmb_(rpmb) {}

Sec_storage::~Sec_storage() = default;

std::uint32_t Sec_storage::read(std::uint32_t block, void *buf, std::uint32_t bytes) {
  return rpmb_.read_blocks(block, buf, bytes);
}

std::uint32_t Sec_storage::write(std::uint32_t block, const void *buf, std::uint32_t bytes) {
  return rpmb_.write_blocks(block, buf, bytes);
}

bool Sec_storage::ready() {
  if (!ready_) SEC_ERR_IN("sec_store_partition", "ready", "Secure store is not ready!\n\n");
  return ready_;
}

int Sec_storage::open_store() {
  if (ready_) return 0;
  if (open_sst() != 0) return -1;
  if (add_virtual_parts() != 0) {
    parts_.clear();
    return -1;
  }
  if (load_binding_info(*this) != 0) {
    parts_.clear();
    return -1;
  }
  ready_ = true;
  return 0;
}

int Sec_storage::open_sst() {
  const std::int32_t size = rpmb_.block_size();
  if (!device_open_) {
    if (size < 0) {
      PART_ERR("fail to open RPMB device\n\n");
      return -1;
    }
    device_open_ = true;
  }
  if (size == std::int32_t(kStoreBlockSize)) return 0;
  PART_ERR("block size mismatched: 0x%x != 0x%x\n\n", unsigned(size), unsigned(kStoreBlockSize));
  return 5;
}

int Sec_storage::add_virtual_parts() {
  const std::int32_t count = rpmb_.block_count();
  if (count < 1) {
    PART_ERR("fail to get block count.\n\n");
    return -1;
  }
  for (const Part_row &row : kPartitionTable)
    parts_.add(part_name(row.name), row.start, row.count);
  const std::uint32_t total = parts_.count_of(part_name(kInfoArea)) + parts_.count_of(part_name(kCtrlArea));
  SEC_DETAIL("part_total:%x\n\n", unsigned(total));
  SEC_DETAIL("block_count:%x\n\n", unsigned(count));
  if (std::uint32_t(count) < total) {
    PART_ERR("%s blocks (0x%x) < requires (0x%x)\n\n", "l1_secmgr_bind", unsigned(count), unsigned(total));
    return -2;
  }
  return 0;
}

int Sec_storage::reset_blocks(std::uint32_t start, std::uint32_t count) {
  Io_buffer zeros(kZeroRunBlocks * kStoreBlockSize);
  if (!zeros) return 2;
  while (count > kZeroRunBlocks) {
    count -= kZeroRunBlocks;
    if (write(start, zeros.data(), kZeroRunBlocks * kStoreBlockSize) != 0) {
      PART_ERR("write blocks %d (%d) failed\n\n", int(start), int(kZeroRunBlocks));
      return 0;
    }
    start += kZeroRunBlocks;
  }
  if (count == 0) return 0;
  if (write(start, zeros.data(), count * kStoreBlockSize) != 0)
    PART_ERR("write remained blocks %d (%d) failed\n\n", int(start), int(count));
  return 0;
}

}  // namespace secmgr
