#include "sec_store_tainfo.h"

#include <cstring>

#include "../util/sec_log.h"
#include "sec_store_frame.h"
#include "sec_store_partition.h"

#define INFO_ERR(fmt, ...) SEC_ERR("sec_store_tainfo", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

Store_frame_manager *context(Sec_storage &store) {
  Store_frame_manager *m = store.frames();
  if (!m) INFO_ERR("load frame manager context failed.\n");
  return m;
}

std::size_t slot_offset(std::uint32_t slot) {
  return slot == 0 ? entry::kTaBind0 : entry::kTaBind1;
}

// The bind information that `slot` of the TA record `ta` names, and the
// index of its data run; or the error when the slot is empty, the record
// is gone or it names no run.
struct Slot_binding {
  std::uint32_t error = kTaInfoOk;
  Store_frame *info = nullptr;
  std::uint32_t data_index = 0;
};

Slot_binding slot_binding(Store_frame_manager &m, const Store_frame &ta, std::uint32_t slot) {
  const std::uint16_t bi = get_u16(ta.entry + slot_offset(slot));
  if (bi == kNoIndex16) {
    INFO_ERR("bind info idx is invalid.\n");
    return {kTaInfoSlotEmpty};
  }
  Store_frame *b = m.find_bind_info_entry(bi);
  if (!b) {
    INFO_ERR("bind info does not exist.\n");
    return {kTaInfoBindInvalid};
  }
  const std::uint32_t data_index = get_u32(b->entry + entry::kBindData);
  if (data_index >= kFrameTypeTable[kFrameBindData].max_entries) {
    INFO_ERR("bind info block record is invalid.\n");
    return {kTaInfoBindInvalid};
  }
  return {kTaInfoOk, b, data_index};
}

}  // namespace

std::uint32_t get_ta_info(Sec_storage &store, const TEE_UUID *uuid, Ta_info_record *out) {
  if (!out || !uuid) return kTaInfoBadArgs;
  Store_frame_manager *m = context(store);
  if (!m) return kTaInfoNoContext;
  Store_frame *f = m->find_ta_info_entry(*uuid, false);
  if (!f) return kTaInfoNoRecord;
  const std::uint8_t *e = f->entry;
  std::memcpy(&out->uuid, e + entry::kTaUuid, sizeof out->uuid);
  out->counter = get_u32(e + entry::kTaCounter);
  out->flag = e[entry::kTaFlag];
  std::memcpy(out->reserved16, e + entry::kTaReserved16, sizeof out->reserved16);
  std::memcpy(out->reserved8, e + entry::kTaReserved8, sizeof out->reserved8);
  std::memset(out->name, 0, sizeof out->name);
  const std::uint16_t name_index = get_u16(e + entry::kTaNameIndex);
  if (name_index != kNoIndex16) {
    if (Store_frame *n = m->find_name_entry(name_index);
        n && n->entry[entry::kNameKind] == entry::kNameKindTa) {
      const char *text = reinterpret_cast<const char *>(n->entry + entry::kNameText);
      const std::size_t len = strnlen(text, entry::kNameMax + 1);
      if (len >= 1 && len <= entry::kNameMax) std::memcpy(out->name, text, len + 1);
    }
  }
  return kTaInfoOk;
}

std::uint32_t update_ta_info(Sec_storage &store, const TEE_UUID *uuid, const Ta_info_record *rec,
                             bool create) {
  if (!uuid || !rec) return kTaInfoBadArgs;
  Store_frame_manager *m = context(store);
  if (!m) return kTaInfoNoContext;
  Store_frame *f = nullptr;
  if (create) {
    if (m->find_ta_info_entry(*uuid, false)) return kTaInfoExists;
    f = m->find_ta_info_entry(*uuid, true);
    if (!f) return kTaInfoFull;
  } else {
    f = m->find_ta_info_entry(*uuid, false);
    if (!f) return kTaInfoNoRecord;
  }
  std::uint16_t name_index = kNoIndex16;
  const std::size_t name_len = strnlen(rec->name, sizeof rec->name);
  if (name_len != 0) {
    name_index = m->find_name_entry_idx(rec->name, std::uint32_t(name_len), entry::kNameKindTa, true);
    if (name_index == kNoIndex16) {
      if (create) m->release_staged_frames();
      return kTaInfoName;
    }
  }
  std::uint8_t *e = f->entry;
  const std::uint16_t old_name = get_u16(e + entry::kTaNameIndex);
  put_u32(e + entry::kTaCounter, rec->counter);
  e[entry::kTaFlag] = rec->flag;
  std::memcpy(e + entry::kTaReserved16, rec->reserved16, sizeof rec->reserved16);
  std::memcpy(e + entry::kTaReserved8, rec->reserved8, sizeof rec->reserved8);
  put_u16(e + entry::kTaNameIndex, name_index);
  f->mark_dirty();
  m->attach_staged_frames(true);
  if (old_name != kNoIndex16 && old_name != name_index) {
    if (m->remove_name_entry(old_name))
      m->release_staged_frames();
    else
      INFO_ERR("remove name entry failed.\n");
  }
  (void)store.commit();
  return kTaInfoOk;
}

std::uint32_t delete_ta_info(Sec_storage &store, const TEE_UUID *uuid) {
  if (!uuid) return kTaInfoBadArgs;
  Store_frame_manager *m = context(store);
  if (!m) return kTaInfoNoContext;
  Store_frame *f = m->find_ta_info_entry(*uuid, false);
  if (!f) return kTaInfoNoRecord;
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    const std::uint16_t bi = get_u16(f->entry + slot_offset(slot));
    if (bi == kNoIndex16) continue;
    put_u16(f->entry + slot_offset(slot), kNoIndex16);
    Store_frame *b = m->find_bind_info_entry(bi);
    if (!b) continue;
    const std::uint32_t data_index = get_u32(b->entry + entry::kBindData);
    if (data_index < kFrameTypeTable[kFrameBindData].max_entries) {
      if (auto ref = m->find_data_entry(kFrameBindData, m->data_block_of(data_index), kBindBlocks, false))
        (void)m->remove_data_entry(kFrameBindData, *ref);  // the ref writes zeros as it goes
    }
    (void)m->remove_bind_info_entry(b);
  }
  const std::uint16_t name_index = get_u16(f->entry + entry::kTaNameIndex);
  (void)m->remove_ta_info_entry(f);
  if (name_index != kNoIndex16) (void)m->remove_name_entry(name_index);
  m->release_staged_frames();
  (void)store.commit();
  return kTaInfoOk;
}

std::uint32_t get_ta_bind_data(Sec_storage &store, const TEE_UUID *uuid, std::uint32_t slot,
                               std::uint32_t length, void *buffer, std::uint32_t *out_length) {
  if (slot > 1) {
    INFO_ERR("idx out of range.\n");
    return kTaInfoBadArgs;
  }
  if (!uuid || !buffer || !out_length) return kTaInfoBadArgs;
  Store_frame_manager *m = context(store);
  if (!m) return kTaInfoNoContext;
  Store_frame *f = m->find_ta_info_entry(*uuid, false);
  if (!f) return kTaInfoNoRecord;
  const Slot_binding s = slot_binding(*m, *f, slot);
  if (s.error != kTaInfoOk) return s.error;
  Store_frame *b = s.info;
  const std::uint32_t data_index = s.data_index;
  if (get_u16(b->entry + entry::kBindBlockCount) != kBindBlocks) {
    INFO_ERR("bind info block record is invalid.\n");
    return kTaInfoBindInvalid;
  }
  // A stored length is bounded by the run it lies in.
  std::uint32_t stored = get_u32(b->entry + entry::kBindLength);
  if (stored > kBindDataBytes) stored = kBindDataBytes;
  const std::uint32_t n = length < stored ? length : stored;
  auto ref = m->find_data_entry(kFrameBindData, m->data_block_of(data_index), kBindBlocks, false);
  if (!ref) {
    INFO_ERR("bind info block can not be found.\n");
    return kTaInfoReadFailed;
  }
  if (ref->read_data(buffer, n) != 0) return kTaInfoReadFailed;
  *out_length = n;
  return kTaInfoOk;
}

std::uint32_t update_ta_bind_data(Sec_storage &store, const TEE_UUID *uuid, std::uint32_t slot,
                                  const void *data, std::uint32_t offset, std::uint32_t length, bool create) {
  if (slot > 1) {
    INFO_ERR("idx out of range.\n");
    return kTaInfoBadArgs;
  }
  if (!uuid || !data || length == 0 || std::uint64_t(offset) + length > kBindDataBytes) {
    INFO_ERR("data_len out of range.\n");
    return kTaInfoBadArgs;
  }
  Store_frame_manager *m = context(store);
  if (!m) return kTaInfoNoContext;
  Store_frame *f = m->find_ta_info_entry(*uuid, false);
  if (!f) return kTaInfoNoRecord;
  const std::uint16_t bi = get_u16(f->entry + slot_offset(slot));
  const std::uint32_t total = offset + length;
  if (create) {
    if (bi != kNoIndex16) return kTaInfoSlotUsed;
    Store_frame *b = m->create_bind_info_entry(2, total);
    if (!b) {
      INFO_ERR("bind info is full.\n");
      return kTaInfoNoBindInfo;
    }
    auto ref = m->find_data_entry(kFrameBindData, 0, 0, true);
    if (!ref) {
      INFO_ERR("bind data is full.\n");
      m->release_staged_frames();
      return kTaInfoNoBindData;
    }
    const std::uint32_t data_index = m->data_index_of(ref->start());
    if (ref->write_data(data, offset, length) != 0 || ref->commit() != 0) {
      m->free_frame_idx(kFrameBindData, data_index);
      m->release_staged_frames();
      return kTaInfoWriteFailed;
    }
    put_u32(b->entry + entry::kBindData, data_index);
    put_u16(f->entry + slot_offset(slot), std::uint16_t(b->index));
    f->mark_dirty();
    m->attach_staged_frames(true);
    (void)store.commit();
    return kTaInfoOk;
  }
  const Slot_binding s = slot_binding(*m, *f, slot);
  if (s.error != kTaInfoOk) return s.error;
  Store_frame *b = s.info;
  auto ref = m->find_data_entry(kFrameBindData, m->data_block_of(s.data_index), kBindBlocks, false);
  if (!ref) {
    INFO_ERR("bind info block can not be found.\n");
    return kTaInfoWriteFailed;
  }
  if (ref->write_data(data, offset, length) != 0 || ref->commit() != 0) return kTaInfoWriteFailed;
  put_u32(b->entry + entry::kBindLength, total);
  b->mark_dirty();
  (void)store.commit();
  return kTaInfoOk;
}

std::int64_t get_stored_counter(Sec_storage &store, const TEE_UUID &uuid, std::uint32_t *counter) {
  Ta_info_record rec{};
  const std::uint32_t r = get_ta_info(store, &uuid, &rec);
  if (r == kTaInfoNoRecord) {
    *counter = 0;
    return 0;
  }
  if (r != kTaInfoOk) return r;
  *counter = rec.counter;
  return 0;
}

std::int64_t raise_stored_counter(Sec_storage &store, const TEE_UUID &uuid, std::uint32_t counter) {
  Ta_info_record rec{};
  const std::uint32_t r = get_ta_info(store, &uuid, &rec);
  if (r != kTaInfoOk && r != kTaInfoNoRecord) return r;
  const bool exists = r == kTaInfoOk;
  if (exists && std::int32_t(rec.counter) > std::int32_t(counter)) return -1;
  if (!exists) {
    rec = Ta_info_record{};
    rec.uuid = uuid;
    rec.flag = 1;
  }
  rec.counter = counter;
  return update_ta_info(store, &uuid, &rec, !exists);
}

}  // namespace secmgr
