// Hex text to bytes and back, for the vector tables.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "optee_crypto/status.h"

namespace optee_crypto::test {

// An odd number of digits reads as a number with a leading zero.
inline Bytes hex(std::string_view s) {
  Bytes out;
  size_t digits = 0;
  for (char c : s)
    digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  int hi = digits % 2 ? 0 : -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;  // spaces and line breaks between groups
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(Byte_view b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace optee_crypto::test
