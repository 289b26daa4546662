#include "sec_str_util.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "sec_log.h"

namespace secmgr {

int char_to_ascii(char c, std::uint8_t *value) {
  if (c >= '0' && c <= '9') {
    *value = std::uint8_t(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *value = std::uint8_t(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *value = std::uint8_t(c - 'A' + 10);
  } else {
    SEC_ERR("sec_str_util", "invalid char '%c' \n\n", std::isprint(static_cast<unsigned char>(c)) ? c : '?');
    return -1;
  }
  return 0;
}

bool is_empty_str(const char *s) {
  return !s || !*s;
}

bool strings_equal(const char *a, const char *b) {
  if (!a || !b) return false;
  const std::size_t n = std::strlen(a);
  return n == std::strlen(b) && std::memcmp(a, b, n) == 0;
}

namespace {

std::uint8_t nibble_or_zero(char c) {
  if (c >= '0' && c <= '9') return std::uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return std::uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return std::uint8_t(c - 'A' + 10);
  return 0;
}

}  // namespace

int hex_to_bytes(std::uint8_t *out, const char *hex, std::size_t len) {
  if (len % 2 != 0) return -1;
  if (!out || !hex) return -1;
  for (std::size_t i = 0; i + 1 < len && hex[i] && hex[i + 1]; i += 2)
    out[i / 2] = std::uint8_t(nibble_or_zero(hex[i]) << 4 | nibble_or_zero(hex[i + 1]));
  return int(len / 2);
}

int hex_str_to_bytes(const char *hex, std::uint8_t *out, std::size_t *count) {
  if (is_empty_str(hex) || !out || !count) return -1;
  *count = 0;
  for (std::size_t i = 0; hex[i]; i += 2) {
    std::uint8_t hi = 0, lo = 0;
    if (char_to_ascii(hex[i], &hi) != 0) return -1;
    if (!hex[i + 1]) {
      out[(*count)++] = std::uint8_t(hi << 4);
      break;
    }
    if (char_to_ascii(hex[i + 1], &lo) != 0) return -1;
    out[(*count)++] = std::uint8_t(hi << 4 | lo);
  }
  return 0;
}

int bytes_to_hex(char *out, const std::uint8_t *bytes, std::size_t count) {
  if (!out || !bytes || count < 1) return -1;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  out[2 * count] = '\0';
  return 0;
}

void dump_hex(const void *bytes, std::size_t len) {
  auto const *b = static_cast<const std::uint8_t *>(bytes);
  std::printf("mem len %zx\n", len);
  if (!b) return;
  for (std::size_t off = 0; off < len; off += 16) {
    std::printf("%07zx:", off);
    for (std::size_t i = 0; i < 16; ++i) {
      if (off + i < len)
        std::printf(" %02x", b[off + i]);
      else
        std::printf("   ");
    }
    std::printf("  ");
    for (std::size_t i = 0; i < 16; ++i) {
      if (off + i < len)
        std::putchar(std::isprint(b[off + i]) ? b[off + i] : '.');
      else
        std::putchar(' ');
    }
    std::putchar('\n');
  }
}

}  // namespace secmgr
