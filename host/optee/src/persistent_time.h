// The TA's persistent time, kept in its object store as the TA time and the
// REE time at the moment it was set; it runs on with the REE clock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <utee_types.h>

namespace optee {

inline constexpr char kTaTimeName[] = "ta_time";

// The stored record: "GPTT", u32 version 1, u64 TA time (ms), u64 REE time
// (ms) when it was set; 24 bytes, little endian.
inline constexpr std::size_t kTaTimeRecordSize = 24;
[[nodiscard]] std::vector<std::uint8_t> encode_ta_time(std::uint64_t ta_ms, std::uint64_t ree_ms);
[[nodiscard]] bool decode_ta_time(std::span<const std::uint8_t> rec, std::uint64_t &ta_ms,
                                  std::uint64_t &ree_ms);

// utee_get_time(UTEE_TIME_TA_PERSISTENT) and utee_set_ta_time.
[[nodiscard]] std::uint32_t get_ta_time(utee_time &out);
[[nodiscard]] std::uint32_t set_ta_time(const utee_time &t);

}  // namespace optee
