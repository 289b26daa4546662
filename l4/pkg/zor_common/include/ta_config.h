// Ta_config: the configuration record of a TA or secure-driver image.
//
// The record is the element of type 0xe0 in the image's PT_L4_AUX segments;
// the image also exports `_ta_cfg`, a pointer to it. 80 bytes, little-endian,
// every field at a fixed offset. Elements of a PT_L4_AUX segment begin with
// a u64 type (0 ends the sequence) and a u64 length of the whole element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <tee_uuid.h>

namespace zor {

inline constexpr std::uint32_t kPtL4Aux = 0x60000014;  // program-header type
inline constexpr std::uint64_t kAuxEnd = 0;
inline constexpr std::uint64_t kTaConfigType = 0xe0;
inline constexpr std::size_t kAuxHeadSize = 16;  // type and length
inline constexpr std::size_t kTaConfigSize = 80;
inline constexpr std::size_t kLogTagSize = 16;  // at most 15 characters and a NUL

inline constexpr std::uint32_t kTaTypeApp = 0;              // trusted application
inline constexpr std::uint32_t kTaTypeDriver = 1;           // secure driver
inline constexpr std::uint32_t kTaFlagKeepAlive = 1u << 0;  // stay after the last session

struct [[gnu::packed]] Ta_config {
  std::uint64_t type;          // kTaConfigType
  std::uint64_t length;        // kTaConfigSize: bytes of the whole element
  std::uint32_t reserved0;     // neither written nor read by the system
  std::uint32_t ta_type;       // kTaTypeApp or kTaTypeDriver
  std::uint8_t reserved1[8];   // neither written nor read by the system
  std::uint32_t ta_id;         // driver identifier ("ta_manager", driver framework)
  TEE_UUID uuid;               // the image's UUID
  std::uint32_t ta_flags;      // kTaFlag*
  std::uint32_t ipc_buf_size;  // shared parameter buffer bytes (0: default)
  std::uint32_t rpmb_size;     // RPMB bytes to register; 0: no RPMB storage
  char log_tag[kLogTagSize];   // NUL-terminated name of the TA
};
static_assert(sizeof(Ta_config) == kTaConfigSize);
static_assert(offsetof(Ta_config, type) == 0);
static_assert(offsetof(Ta_config, length) == 8);
static_assert(offsetof(Ta_config, reserved0) == 16);
static_assert(offsetof(Ta_config, ta_type) == 20);
static_assert(offsetof(Ta_config, reserved1) == 24);
static_assert(offsetof(Ta_config, ta_id) == 32);
static_assert(offsetof(Ta_config, uuid) == 36);
static_assert(offsetof(Ta_config, ta_flags) == 52);
static_assert(offsetof(Ta_config, ipc_buf_size) == 56);
static_assert(offsetof(Ta_config, rpmb_size) == 60);
static_assert(offsetof(Ta_config, log_tag) == 64);

// The two readings of ta_type. Sessions treat every value but 0 as a
// driver; storage registration, initial capabilities and the driver lookup
// treat every value but 1 as a trusted application.
[[nodiscard]] constexpr bool sessions_as_driver(const Ta_config &c) {
  return c.ta_type != kTaTypeApp;
}
[[nodiscard]] constexpr bool registers_as_app(const Ta_config &c) {
  return c.ta_type != kTaTypeDriver;
}
[[nodiscard]] constexpr bool keep_alive(const Ta_config &c) {
  return (c.ta_flags & kTaFlagKeepAlive) != 0;
}

// The tag up to its NUL, at most 15 characters; never reads past the record.
[[nodiscard]] std::string_view log_tag(const Ta_config &c);

// Why the element walk over one segment ended.
enum class Cfg_walk_end {
  end_of_segment,  // every element read
  end_element,     // an element of type 0
  short_head,      // fewer than 16 bytes left for an element head
  bad_length,      // length below 16 or beyond the end of the segment
  short_config,    // a type 0xe0 element shorter than 80 bytes
};

// Walks the elements of one PT_L4_AUX segment. Every type 0xe0 element
// found is copied into `record` (the last one wins), with its log_tag cut
// to 15 characters, and sets `found`. The walk reads only inside `segment`
// and always ends: every step moves forward by at least 16 bytes.
[[nodiscard]] Cfg_walk_end walk_ta_config(std::span<const std::uint8_t> segment, Ta_config &record,
                                          bool &found);

}  // namespace zor
