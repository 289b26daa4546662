#include <host_rm/maps_line.h>

namespace host::rm {

namespace {

// Hex digits at the front of `s` (consumed); nullopt when there are none
// or they do not fit 64 bits.
std::optional<uint64_t> take_hex(std::string_view &s) {
  uint64_t v = 0;
  size_t n = 0;
  for (; n < s.size(); ++n) {
    const char c = s[n];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      break;
    if (v >> 60) return std::nullopt;
    v = v << 4 | d;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

}  // namespace

std::optional<Maps_line> parse_maps_line(std::string_view line) noexcept {
  Maps_line m;
  auto start = take_hex(line);
  if (!start || line.empty() || line.front() != '-') return std::nullopt;
  line.remove_prefix(1);
  auto end = take_hex(line);
  if (!end || *end <= *start || line.size() < 5 || line.front() != ' ') return std::nullopt;
  m.start = *start;
  m.end = *end;
  m.read = line[1] == 'r';
  m.write = line[2] == 'w';
  m.exec = line[3] == 'x';
  return m;
}

}  // namespace host::rm
