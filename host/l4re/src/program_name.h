// The program name "rom/l4re" receives: "<namespace>/<name>", where the
// namespace is one of the task's initial capabilities (at most 16
// characters, e.g. "rom" or "ta_ns") and the name is what that namespace is
// asked for (it may hold further slashes).
#pragma once

#include <string_view>

namespace host::l4re {

inline constexpr std::size_t kMaxNamespace = 16;  // bytes of a capability name
inline constexpr std::size_t kMaxName = 255;      // bytes a namespace query carries

struct Program_name {
  std::string_view ns;    // the initial capability
  std::string_view name;  // the query
};

struct Name_result {
  const char *error = nullptr;  // static text when the name is refused
  Program_name value;

  explicit operator bool() const { return error == nullptr; }
};

// Splits at the first slash. Refused: an empty name, no slash, an empty
// or over-long namespace part, an empty or over-long rest, and NUL bytes.
[[nodiscard]] Name_result split_program_name(std::string_view full);

}  // namespace host::l4re
