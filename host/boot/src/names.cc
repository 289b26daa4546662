#include "names.h"

#include <charconv>

#include <host_boot/description.h>

namespace host::boot::detail {

bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > kNameMax) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<uint64_t> parse_number(std::string_view s) {
  int base = 10;
  // A bare "0x" is too short for this branch; it stays decimal, stops at the 'x' and is refused
  // below.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_program(std::string_view s) {
  if (s.empty()) return false;
  if (s.find('\0') != std::string_view::npos) return false;
  if (s[0] == '/') return s.size() > 1;
  size_t pos = 0;
  // `<=` gives a trailing slash its own round: "bin/" reaches pos 4 with size 4, finds an empty
  // element and is refused.
  while (pos <= s.size()) {
    size_t slash = s.find('/', pos);
    if (slash == std::string_view::npos) slash = s.size();
    std::string_view elem = s.substr(pos, slash - pos);
    if (elem.empty() || elem == "." || elem == "..") return false;
    pos = slash + 1;
  }
  return true;
}

}  // namespace host::boot::detail
