// Binding regions of RPMB clients and their block access.
#include "tee/rpmb_binding.h"

#include <cstring>
#include <vector>

#include <qv_pf_log.h>
#include <tee_uuid.h>
#include <vanu_vfs.h>

#include "key.h"
#include "log.h"

namespace sst {

namespace {

constexpr uint32_t kBlock = kRpmbBlockBytes;
constexpr uint8_t kGranuleShift = 8;  // 256 bytes

uint32_t blocks_of(uint64_t bytes) {
  return uint32_t((bytes + kBlock - 1) / kBlock);
}

// The first entry of the table block that holds entry i.
uint32_t block_first_entry(uint32_t i) {
  return i / kRpmbEntriesPerBlock * kRpmbEntriesPerBlock;
}

bool uuid_is(const rpmb_binding_entry &e, const TEE_UUID &u) {
  return std::memcmp(e.uuid, &u, sizeof e.uuid) == 0;
}

}  // namespace

Rpmb_binding::~Rpmb_binding() {
  destroy_pool();
}

void Rpmb_binding::destroy_pool() {
  if (pool_.entry) tee_mm_destroy_pool(&pool_);
  pool_ = {};
}

void Rpmb_binding::log_table() const {
  for (uint32_t i = 0; i < kRpmbEntries; ++i) {
    const rpmb_binding_entry &e = table_[i];
    TEE_UUID u;
    std::memcpy(&u, e.uuid, sizeof u);
    qv_pf_log_msg(QV_LOG_PROGRESS, "[%d][%p] Binding Info uuid=%s\n", int(i), static_cast<const void *>(&e),
                  zor::uuid_hex(u).data());
    qv_pf_log_msg(QV_LOG_PROGRESS, "[%d][%p] Binding Info start=0x%x\n", int(i),
                  static_cast<const void *>(&e), e.start);
    qv_pf_log_msg(QV_LOG_PROGRESS, "[%d][%p] Binding Info size=%d\n", int(i), static_cast<const void *>(&e),
                  int(e.size));
    qv_pf_log_msg(QV_LOG_PROGRESS, "[%d][%p] Binding Info flags=0x%x\n", int(i),
                  static_cast<const void *>(&e), e.flags);
  }
}

uint32_t Rpmb_binding::entry_block_addr(uint32_t i) const {
  return head_.table_addr + i / kRpmbEntriesPerBlock * kBlock;
}

Rpmb_result Rpmb_binding::write_entry_block(uint32_t i) {
  return t_.rpmb_write(entry_block_addr(i), reinterpret_cast<const uint8_t *>(&table_[block_first_entry(i)]),
                       kBlock, nullptr);
}

// ---- setup ------------------------------------------------------------------------

Rpmb_result Rpmb_binding::rpmb_init_binding_region() {
  std::memset(table_, 0, sizeof table_);
  head_.magic = kRpmbBindingMagic;
  head_.table_addr = kRpmbTableAddr;
  if (Rpmb_result r =
          t_.rpmb_write(kRpmbTableAddr, reinterpret_cast<const uint8_t *>(table_), kRpmbTableBytes, nullptr);
      r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, write binding information, clear, return 0x%x\n", r);
    return r;
  }
  if (Rpmb_result r = t_.rpmb_write(0, reinterpret_cast<const uint8_t *>(&head_), sizeof head_, nullptr);
      r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, write binding head, return 0x%x\n", r);
    return r;
  }
  return kRpmbOk;
}

void Rpmb_binding::reserve_free_granules(uint64_t start, uint64_t size) {
  uint64_t lo = start, hi = start + size;
  if (lo < pool_.lo) lo = pool_.lo;
  if (hi > pool_.hi) hi = pool_.hi;
  for (uint64_t g = lo & ~uint64_t(kBlock - 1); g < hi; g += kBlock)
    if (!tee_mm_find(&pool_, g)) (void)tee_mm_alloc2(&pool_, g, kBlock);
}

Rpmb_result Rpmb_binding::rpmb_setup_binding() {
  destroy_pool();
  conflicting_.clear();
  Rpmb_result r = kRpmbOk;
  if (t_.disabled()) {
    r = kRpmbErrCommunication;
  } else if (!t_.dev_info_synced()) {
    r = t_.tee_rpmb_init();
  }
  if (r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, tee_rpmb_get_max_block return 0x%x\n", r);
    t_.rpmb_report_key_flag(0);
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_setup_binding return 0x%x\n", r);
    return r;
  }
  auto fail = [this](Rpmb_result res) {
    destroy_pool();
    t_.rpmb_report_key_flag(0);
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_setup_binding return 0x%x\n", res);
    return res;
  };
  if (!tee_mm_create_pool(&pool_, kRpmbRegionsFrom, uint64_t(t_.max_block()) * kBlock, kGranuleShift,
                          kMmFlagTopDown)) {
    pool_ = {};
    return fail(kRpmbErrOutOfMemory);
  }
  head_ = {};
  std::memset(table_, 0, sizeof table_);
  if (r = t_.rpmb_read(0, reinterpret_cast<uint8_t *>(&head_), sizeof head_, nullptr); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_read return 0x%x\n", r);
    return fail(r);
  }
  if (head_.magic != kRpmbBindingMagic) {
    if (r = rpmb_init_binding_region(); r != kRpmbOk) {
      SST_ERR("tee_rpmb_fs", "Failed, rpmb_init_binding_region return 0x%x\n", r);
      return fail(r);
    }
  }
  // The table lies where the layout puts it; anything else would have its
  // blocks written over client regions.
  if (head_.table_addr != kRpmbTableAddr) {
    SST_ERR("tee_rpmb_fs", "Failed, binding table at 0x%x\n", head_.table_addr);
    return fail(kRpmbErrGeneric);
  }
  if (r = t_.rpmb_read(head_.table_addr, reinterpret_cast<uint8_t *>(table_), kRpmbTableBytes, nullptr);
      r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_read return 0x%x\n", r);
    return fail(r);
  }
  // Every bound region is reserved. A region that can't be (it overlaps
  // another, or lies outside the pool) keeps what of it is free from being
  // handed out, and its owner is refused instead of sharing.
  bool logged = false;
  for (uint32_t i = 0; i < kRpmbEntries; ++i) {
    const rpmb_binding_entry &e = table_[i];
    if (!(e.flags & kRpmbEntryInUse) || e.size == 0) continue;
    if (tee_mm_alloc2(&pool_, e.start, e.size)) continue;
    SST_ERR("tee_rpmb_fs", "Failed, tee_mm_alloc2 return NULL : info[%d]\n", int(i));
    if (!logged) log_table();
    logged = true;
    conflicting_.insert(i);
  }
  for (uint32_t i : conflicting_)
    reserve_free_granules(table_[i].start, table_[i].size);
  t_.rpmb_report_key_flag(0);
  binding_setup_done_ = true;
  return kRpmbOk;
}

Rpmb_result Rpmb_binding::rpmb_setup(rpmb_info &info) {
  if (info.flags & RPMB_INFO_VIRTUAL) {
    qv_pf_log_msg(QV_LOG_PROGRESS, "Using virtual rpmb initialize\n");
    info.block_size = kBlock;
    info.start_block = 0;
    info.block_count = blocks_of(info.size);
    info.ready = 1;
    (void)vanu_vfs_setprop("rpmb", "VIRTUAL");
    qv_pf_log_msg(QV_LOG_DETAIL, "virtual >> block_size  = %d\n", int(info.block_size));
    qv_pf_log_msg(QV_LOG_DETAIL, "virtual >> start_block = %d\n", int(info.start_block));
    qv_pf_log_msg(QV_LOG_DETAIL, "virtual >> block_count = %d\n", int(info.block_count));
    return kRpmbOk;
  }
  if (!binding_setup_done_) {
    if (Rpmb_result r = rpmb_setup_binding(); r != kRpmbOk) return r;
  }
  if (info.ready) return kRpmbOk;
  uint32_t i = 0;
  if (Rpmb_result r = rpmb_query_binding_info(info, &i); r != kRpmbOk) {
    t_.rpmb_report_key_flag(info.flags);
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_query_binding_info return 0x%x\n", r);
    return r;
  }
  info.block_size = kBlock;
  info.start_block = table_[i].start / kBlock;
  info.block_count = blocks_of(table_[i].size);
  info.ready = 1;
  qv_pf_log_msg(QV_LOG_DETAIL, ">> block_size  = %d\n", int(info.block_size));
  qv_pf_log_msg(QV_LOG_DETAIL, ">> start_block = %d\n", int(info.start_block));
  qv_pf_log_msg(QV_LOG_DETAIL, ">> block_count = %d\n", int(info.block_count));
  t_.rpmb_report_key_flag(info.flags);
  return kRpmbOk;
}

// ---- entries ---------------------------------------------------------------------

Rpmb_result Rpmb_binding::rpmb_query_binding_info(const rpmb_info &info, uint32_t *index) {
  for (uint32_t i = 0; i < kRpmbEntries; ++i) {
    const rpmb_binding_entry &e = table_[i];
    if (!(e.flags & kRpmbEntryInUse) || !uuid_is(e, info.uuid)) continue;
    if (conflicting_.count(i)) {
      SST_ERR("tee_rpmb_fs", "Failed, the region of info[%d] overlaps another\n", int(i));
      log_table();
      return kRpmbErrNoData;
    }
    if (e.size != info.size) {
      if (Rpmb_result r = update_changed(info, i); r != kRpmbOk) {
        SST_ERR("tee_rpmb_fs", "Failed, update changed binding information, return 0x%x\n", r);
        return r;
      }
    }
    *index = i;
    return kRpmbOk;
  }
  if (Rpmb_result r = update_new(info, index); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, update new binding information, return 0x%x\n", r);
    return r;
  }
  return kRpmbOk;
}

Rpmb_result Rpmb_binding::update_new(const rpmb_info &info, uint32_t *index) {
  uint32_t i = 0;
  while (i < kRpmbEntries && (table_[i].flags & kRpmbEntryInUse))
    ++i;
  if (i == kRpmbEntries) {
    SST_ERR("tee_rpmb_fs", "Failed, couldn't find empty information.\n");
    return kRpmbErrExcessData;
  }
  tee_mm_entry *region = tee_mm_alloc(&pool_, info.size);
  if (!region) {
    SST_ERR("tee_rpmb_fs", "Failed, tee_mm_alloc rpmb_size=%d, return NULL\n", int(info.size));
    log_table();
    return kRpmbErrOutOfMemory;
  }
  rpmb_binding_entry &e = table_[i];
  e = {};
  std::memcpy(e.uuid, &info.uuid, sizeof e.uuid);
  e.start = uint32_t(tee_mm_entry_addr(region));
  e.size = info.size;
  e.flags = kRpmbEntryInUse;
  if (Rpmb_result r = write_entry_block(i); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, add rpmb_write info[%d] [addr=0x%x] return 0x%x\n",
            int(block_first_entry(i)), entry_block_addr(i), r);
    e = {};
    tee_mm_free(region);
    return r;
  }
  *index = i;
  return kRpmbOk;
}

// Client blocks from one region to another, each read (and decrypted)
// under its old block index and written (encrypted) under its new one. A
// move to a higher address goes from the top down, so that no source block
// is overwritten before it was read.
Rpmb_result Rpmb_binding::move_blocks(const rpmb_info &info, uint32_t from, uint32_t to, uint32_t blocks) {
  const Rpmb_block_key bk{info.client_rpmb_key, &info.uuid};
  uint8_t block[kBlock];
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint32_t b = to > from ? blocks - 1 - k : k;
    if (Rpmb_result r = t_.rpmb_read(from + b * kBlock, block, kBlock, &bk); r != kRpmbOk) {
      SST_ERR("tee_rpmb_fs", "Failed, rpmb_read return 0x%x\n", r);
      wipe(block, sizeof block);
      return r;
    }
    if (Rpmb_result r = t_.rpmb_write(to + b * kBlock, block, kBlock, &bk); r != kRpmbOk) {
      SST_ERR("tee_rpmb_fs", "Failed, rpmb_write return 0x%x\n", r);
      wipe(block, sizeof block);
      return r;
    }
  }
  wipe(block, sizeof block);
  return kRpmbOk;
}

Rpmb_result Rpmb_binding::update_changed(const rpmb_info &info, uint32_t i) {
  rpmb_binding_entry &e = table_[i];
  const rpmb_binding_entry before = e;
  tee_mm_entry *old_region = tee_mm_find(&pool_, e.start);
  if (!old_region || tee_mm_entry_addr(old_region) != e.start) {
    SST_ERR("tee_rpmb_fs", "Failed, tee_mm_find start=0x%x, return NULL\n", e.start);
    return kRpmbErrNoData;
  }
  // The new region is taken while the old one is still held, so the two
  // never overlap; only when that finds no room is the old one given up
  // first (and then taken back on any failure).
  bool old_held = true;
  tee_mm_entry *region = tee_mm_alloc(&pool_, info.size);
  if (!region) {
    tee_mm_free(old_region);
    old_held = false;
    region = tee_mm_alloc(&pool_, info.size);
  }
  auto restore = [&](Rpmb_result r) {
    if (region) tee_mm_free(region);
    if (!old_held) (void)tee_mm_alloc2(&pool_, before.start, before.size);
    e = before;
    return r;
  };
  if (!region) {
    SST_ERR("tee_rpmb_fs", "Failed, tee_mm_alloc\u3000rpmb_size=%d, return NULL\n", int(info.size));
    return restore(kRpmbErrOutOfMemory);
  }
  const uint32_t to = uint32_t(tee_mm_entry_addr(region));
  const uint32_t keep = std::min(blocks_of(before.size), blocks_of(info.size));
  if (Rpmb_result r = move_blocks(info, before.start, to, keep); r != kRpmbOk) return restore(r);
  e.start = to;
  e.size = info.size;
  if (Rpmb_result r = write_entry_block(i); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, update rpmb_write info[%d] [addr=0x%x] return 0x%x\n",
            int(block_first_entry(i)), entry_block_addr(i), r);
    return restore(r);
  }
  if (old_held) tee_mm_free(old_region);
  return kRpmbOk;
}

// ---- blocks ----------------------------------------------------------------------

Rpmb_result Rpmb_binding::read_block(const rpmb_info &info, uint32_t b, uint8_t *block) {
  if (info.flags & RPMB_INFO_VIRTUAL) return rpmb_read_virt_block(info, b, block);
  const uint64_t addr = (uint64_t(info.start_block) + b) * kBlock;
  if (addr > 0xFFFFFFFFu) return kRpmbErrOverflow;
  const Rpmb_block_key bk{info.client_rpmb_key, &info.uuid};
  if (Rpmb_result r = t_.rpmb_read(uint32_t(addr), block, kBlock, &bk); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_read return 0x%x\n", r);
    return r;
  }
  return kRpmbOk;
}

Rpmb_result Rpmb_binding::write_block(const rpmb_info &info, uint32_t b, const uint8_t *block) {
  if (info.flags & RPMB_INFO_VIRTUAL) return rpmb_write_virt_block(info, b, block);
  const uint64_t addr = (uint64_t(info.start_block) + b) * kBlock;
  if (addr > 0xFFFFFFFFu) return kRpmbErrOverflow;
  const Rpmb_block_key bk{info.client_rpmb_key, &info.uuid};
  if (Rpmb_result r = t_.rpmb_write(uint32_t(addr), block, kBlock, &bk); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "Failed, rpmb_write return 0x%x\n", r);
    return r;
  }
  return kRpmbOk;
}

}  // namespace sst
