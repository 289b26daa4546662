// The byte image of a sys_ipc_msg in the message registers: u8 data
// length, u8 capability count, then the data bytes; ceil((2 + length) / 8)
// words, at least one. Nothing at or beyond byte 504 is written.
#pragma once

#include <qVio.h>

#include <cstring>

namespace qvsys {

inline constexpr unsigned kHeadBytes = 2;
inline constexpr unsigned kMessageBytes = L4_UTCB_GENERIC_DATA_SIZE * sizeof(l4_umword_t);  // 504

constexpr unsigned image_words(unsigned data_len) {
  const unsigned bytes = kHeadBytes + data_len;
  const unsigned w = (bytes + sizeof(l4_umword_t) - 1) / sizeof(l4_umword_t);
  return w == 0 ? 1 : w;
}

// Writes the image of data_len (at most MAX_DATA_LEN) bytes; returns the
// word count.
inline unsigned write_image(l4_umword_t *mr, uint8_t data_len, uint8_t cap_len, const uint8_t *data) {
  const unsigned words = image_words(data_len);
  auto *bytes = reinterpret_cast<uint8_t *>(mr);
  std::memset(bytes, 0, words * sizeof(l4_umword_t));
  bytes[0] = data_len;
  bytes[1] = cap_len;
  std::memcpy(bytes + kHeadBytes, data, data_len);
  return words;
}

}  // namespace qvsys
