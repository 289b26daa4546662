// Reading the configuration record out of a TA image held in memory.
//
// The image is untrusted: the platform's ELF reader checks the header, the
// program-header table and every segment's file range before any segment is
// read; the record walk then stays inside each segment.
#pragma once

#include <cstdint>
#include <span>

#include <ta_config.h>

namespace zor {

struct Ta_config_read {
  Ta_config record{};      // all zero when the image holds none
  bool found = false;      // some segment held a type 0xe0 element
  bool malformed = false;  // some walk ended at an element it could not read
};

struct Ta_image_result {
  int err = 0;            // 0, or -22 when the image is refused
  const char *text = "";  // "not an ELF binary", "not an 64 bit ELF binary", ...
  Ta_config_read config;  // read only when err is 0
};

// The image checks followed by the record read: every PT_L4_AUX program
// header with a file size is walked in table order, and the last type 0xe0
// element of the last segment that holds one wins.
[[nodiscard]] Ta_image_result check_and_read_ta_image(std::span<const std::uint8_t> image);

}  // namespace zor
