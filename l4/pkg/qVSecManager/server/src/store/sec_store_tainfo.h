// TA information records of the secure store, one per TA by its UUID: the
// anti-rollback version counter, a flag, an optional name (a name entry,
// shared by records of the same name) and reserved bytes; and the bind data
// of a record's two slots.
//
// Every failure leaves the stored data as it was: a record being made is
// freed again when its name cannot be stored, and nothing is written back
// before an entry is completely written. The store must be open.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tee_uuid.h>

namespace secmgr {

class Sec_storage;

inline constexpr std::size_t kTaInfoNameSize = 125;  // 0 to 124 characters and a NUL

struct [[gnu::packed]] Ta_info_record {
  TEE_UUID uuid;
  char name[kTaInfoNameSize];
  std::uint32_t counter;
  std::uint8_t flag;
  std::uint8_t reserved16[16];
  std::uint8_t reserved8[8];
};
static_assert(sizeof(Ta_info_record) == 170);
static_assert(offsetof(Ta_info_record, name) == 16);
static_assert(offsetof(Ta_info_record, counter) == 141);
static_assert(offsetof(Ta_info_record, flag) == 145);
static_assert(offsetof(Ta_info_record, reserved16) == 146);
static_assert(offsetof(Ta_info_record, reserved8) == 162);

enum Ta_info_result : std::uint32_t {
  kTaInfoOk = 0,
  kTaInfoBadArgs = 1,
  kTaInfoNoContext = 4,
  kTaInfoName = 1000,
  kTaInfoNoRecord = 1001,
  kTaInfoExists = 1002,
  kTaInfoFull = 1003,
  kTaInfoNoBindInfo = 1006,
  kTaInfoSlotEmpty = 1007,
  kTaInfoSlotUsed = 1008,
  kTaInfoBindInvalid = 1010,
  kTaInfoNoBindData = 1011,
  kTaInfoWriteFailed = 1013,
  kTaInfoReadFailed = 1014,
};

[[nodiscard]] std::uint32_t get_ta_info(Sec_storage &store, const TEE_UUID *uuid, Ta_info_record *out);
[[nodiscard]] std::uint32_t update_ta_info(Sec_storage &store, const TEE_UUID *uuid,
                                           const Ta_info_record *rec, bool create);
[[nodiscard]] std::uint32_t delete_ta_info(Sec_storage &store, const TEE_UUID *uuid);
[[nodiscard]] std::uint32_t get_ta_bind_data(Sec_storage &store, const TEE_UUID *uuid, std::uint32_t slot,
                                             std::uint32_t length, void *buffer, std::uint32_t *out_length);
[[nodiscard]] std::uint32_t update_ta_bind_data(Sec_storage &store, const TEE_UUID *uuid, std::uint32_t slot,
                                                const void *data, std::uint32_t offset, std::uint32_t length,
                                                bool create);

// The anti-rollback counter rule. get_stored_counter: 0 and the record's
// counter, 0 and 0 for a TA without a record, or get_ta_info's failure.
// raise_stored_counter: -1 when a greater counter is stored (signed
// comparison; the counter is never lowered), else the result of storing
// `counter` (a new record gets flag 1).
[[nodiscard]] std::int64_t get_stored_counter(Sec_storage &store, const TEE_UUID &uuid,
                                              std::uint32_t *counter);
[[nodiscard]] std::int64_t raise_stored_counter(Sec_storage &store, const TEE_UUID &uuid,
                                                std::uint32_t counter);

}  // namespace secmgr
