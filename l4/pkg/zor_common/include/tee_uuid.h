// TEE_UUID, the GlobalPlatform identifier of a TA, and its two text forms.
//
// Layout: u32, u16, u16, then eight bytes, each field in native byte order.
// Two UUIDs are equal when all 16 bytes are equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct [[gnu::packed]] TEE_UUID {
  std::uint32_t timeLow;
  std::uint16_t timeMid;
  std::uint16_t timeHiAndVersion;
  std::uint8_t clockSeqAndNode[8];
};
static_assert(sizeof(TEE_UUID) == 16);
static_assert(offsetof(TEE_UUID, timeLow) == 0);
static_assert(offsetof(TEE_UUID, timeMid) == 4);
static_assert(offsetof(TEE_UUID, timeHiAndVersion) == 6);
static_assert(offsetof(TEE_UUID, clockSeqAndNode) == 8);

namespace zor {

// Raw comparison of all 16 bytes.
[[nodiscard]] bool uuid_equal(const TEE_UUID &a, const TEE_UUID &b);

// "0a1b2c3d4e5f6789abcdef0123456789": 32 lower-case hex digits and a NUL,
// the fields printed in order (u32, u16, u16, eight bytes). This is the key
// of an image and the name part of "ta_ns/<key>".
inline constexpr std::size_t kUuidHexLen = 32;
using Uuid_hex = std::array<char, kUuidHexLen + 1>;
[[nodiscard]] Uuid_hex uuid_hex(const TEE_UUID &u);

// The inverse of uuid_hex: exactly 32 hex digits (either case), nothing else.
[[nodiscard]] std::optional<TEE_UUID> uuid_from_hex(std::string_view text);

// "0A1B2C3D-4E5F-6789-ABCD-EF0123456789" and a NUL: the form of the
// configuration print.
inline constexpr std::size_t kUuidDashedLen = 36;
using Uuid_dashed = std::array<char, kUuidDashedLen + 1>;
[[nodiscard]] Uuid_dashed uuid_dashed_upper(const TEE_UUID &u);

}  // namespace zor
