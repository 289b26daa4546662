/*
 * Walks a segment of elements, each headed by a type and a length, and copies out the TA
 * configuration records it meets. A later record overwrites an earlier one, and whatever was taken
 * before the walk stops stays in `record`. The log tag is read with a bound, so it needs no NUL.
 */
#include <ta_config.h>

#include <cstring>

namespace zor {

std::string_view log_tag(const Ta_config &c) {
  std::size_t n = 0;
  while (n < kLogTagSize - 1 && c.log_tag[n] != '\0')
    ++n;
  return {c.log_tag, n};
}

Cfg_walk_end walk_ta_config(std::span<const std::uint8_t> segment, Ta_config &record, bool &found) {
  std::size_t pos = 0;
  while (pos < segment.size()) {
    const std::size_t left = segment.size() - pos;
    if (left < kAuxHeadSize) return Cfg_walk_end::short_head;
    std::uint64_t type, length;
    std::memcpy(&type, segment.data() + pos, sizeof type);
    std::memcpy(&length, segment.data() + pos + 8, sizeof length);
    // Tested before the length, so an end element may carry any length.
    if (type == kAuxEnd) return Cfg_walk_end::end_element;
    if (length < kAuxHeadSize || length > left) return Cfg_walk_end::bad_length;
    if (type == kTaConfigType) {
      if (length < kTaConfigSize) return Cfg_walk_end::short_config;
      std::memcpy(&record, segment.data() + pos, kTaConfigSize);
      record.log_tag[kLogTagSize - 1] = '\0';
      found = true;
    }
    pos += static_cast<std::size_t>(length);  // length <= left: stays inside
  }
  return Cfg_walk_end::end_of_segment;
}

}  // namespace zor
