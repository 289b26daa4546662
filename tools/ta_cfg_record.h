// The configuration record of a TA or driver image, as the image tools write
// and read it: one 80-byte element (type 0xe0) in the image's PT_L4_AUX
// segment. Little-endian, every field at a fixed offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tee_tools {

inline constexpr std::uint32_t kPtL4Aux = 0x60000014;  // program-header type
inline constexpr std::uint64_t kTaConfigType = 0xe0;
inline constexpr std::uint64_t kTaConfigLength = 80;
inline constexpr std::size_t kLogTagSize = 16;  // at most 15 characters and a NUL

// TEE_UUID layout: u32, u16, u16, eight bytes, each in native byte order.
struct Ta_uuid {
  std::uint32_t time_low;
  std::uint16_t time_mid;
  std::uint16_t time_hi_and_version;
  std::uint8_t clock_seq_and_node[8];
};
static_assert(sizeof(Ta_uuid) == 16);

struct Ta_config_record {
  std::uint64_t type;          // kTaConfigType
  std::uint64_t length;        // kTaConfigLength, the whole element
  std::uint32_t reserved0;     // written as 0
  std::uint32_t ta_type;       // 0 trusted application, 1 secure driver
  std::uint8_t reserved1[8];   // written as 0
  std::uint32_t ta_id;         // driver identifier
  Ta_uuid uuid;                // the image's UUID
  std::uint32_t ta_flags;      // bit 0: keep alive after the last session
  std::uint32_t ipc_buf_size;  // shared parameter buffer size in bytes
  std::uint32_t rpmb_size;     // RPMB bytes asked for; 0: none
  char log_tag[kLogTagSize];   // NUL-terminated name of the TA
};
static_assert(sizeof(Ta_config_record) == 80);
static_assert(alignof(Ta_config_record) == 8);
static_assert(offsetof(Ta_config_record, type) == 0);
static_assert(offsetof(Ta_config_record, length) == 8);
static_assert(offsetof(Ta_config_record, reserved0) == 16);
static_assert(offsetof(Ta_config_record, ta_type) == 20);
static_assert(offsetof(Ta_config_record, reserved1) == 24);
static_assert(offsetof(Ta_config_record, ta_id) == 32);
static_assert(offsetof(Ta_config_record, uuid) == 36);
static_assert(offsetof(Ta_config_record, ta_flags) == 52);
static_assert(offsetof(Ta_config_record, ipc_buf_size) == 56);
static_assert(offsetof(Ta_config_record, rpmb_size) == 60);
static_assert(offsetof(Ta_config_record, log_tag) == 64);
static_assert(sizeof(Ta_config_record) == kTaConfigLength);

}  // namespace tee_tools
