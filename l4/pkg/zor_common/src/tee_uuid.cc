/*
 * Compares TEE UUIDs and converts them to and from text. Printing and parsing both treat the first
 * three fields as numbers, most significant digit first, so the text does not depend on the
 * machine's byte order. Parsing takes only the plain form without dashes, in either letter case.
 */
#include <tee_uuid.h>

#include <cstdio>
#include <cstring>

namespace zor {

// The fields take 4 + 2 + 2 + 8 bytes with no padding between them, so comparing raw bytes
// compares exactly the fields.
bool uuid_equal(const TEE_UUID &a, const TEE_UUID &b) {
  return std::memcmp(&a, &b, sizeof(TEE_UUID)) == 0;
}

Uuid_hex uuid_hex(const TEE_UUID &u) {
  Uuid_hex out{};
  const std::uint8_t *n = u.clockSeqAndNode;
  std::snprintf(out.data(), out.size(), "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", unsigned{u.timeLow},
                unsigned{u.timeMid}, unsigned{u.timeHiAndVersion}, n[0], n[1], n[2], n[3], n[4], n[5], n[6],
                n[7]);
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; false on a non-hex character.
bool hex_field(std::string_view text, std::size_t pos, std::size_t digits, std::uint32_t &out) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = hex_digit(text[pos + i]);
    if (d < 0) return false;
    // Shifts in one digit at a time: "1f" gives 1, then 0x1f. Eight digits just fill the 32 bits.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  out = v;
  return true;
}

}  // namespace

// The length check must come first, since hex_field indexes without a bound. The fields then use
// digits 0-7, 8-11, 12-15 and eight pairs from 16, ending at 32.
std::optional<TEE_UUID> uuid_from_hex(std::string_view text) {
  if (text.size() != kUuidHexLen) return std::nullopt;
  TEE_UUID u{};
  std::uint32_t low, mid, hi;
  if (!hex_field(text, 0, 8, low) || !hex_field(text, 8, 4, mid) || !hex_field(text, 12, 4, hi))
    return std::nullopt;
  u.timeLow = low;
  u.timeMid = static_cast<std::uint16_t>(mid);
  u.timeHiAndVersion = static_cast<std::uint16_t>(hi);
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint32_t b;
    if (!hex_field(text, 16 + 2 * i, 2, b)) return std::nullopt;
    u.clockSeqAndNode[i] = static_cast<std::uint8_t>(b);
  }
  return u;
}

Uuid_dashed uuid_dashed_upper(const TEE_UUID &u) {
  Uuid_dashed out{};
  const std::uint8_t *n = u.clockSeqAndNode;
  std::snprintf(out.data(), out.size(), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned{u.timeLow}, unsigned{u.timeMid}, unsigned{u.timeHiAndVersion}, n[0], n[1], n[2],
                n[3], n[4], n[5], n[6], n[7]);
  return out;
}

}  // namespace zor
