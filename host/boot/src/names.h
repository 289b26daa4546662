// Checks of the words a boot description is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host::boot::detail {

// 1 to kNameMax characters of [A-Za-z0-9_.-].
[[nodiscard]] bool valid_name(std::string_view s);

// Decimal or 0x-prefixed hexadecimal, no sign, no blanks, fits in 64 bits.
[[nodiscard]] std::optional<uint64_t> parse_number(std::string_view s);

// A program as a description may name it: an absolute path, or a relative
// path without empty, "." or ".." elements (it stays below the boot
// directory).
[[nodiscard]] bool valid_program(std::string_view s);

}  // namespace host::boot::detail
