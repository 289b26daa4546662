// Text utilities of the security manager: hex digits, bytes and hex text,
// and a hex dump for the operator (never of keys or key blocks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace secmgr {

// '0'-'9', 'a'-'f', 'A'-'F' give 0 to 15 in *value (0 returned); anything
// else is logged and gives -1.
[[nodiscard]] int char_to_ascii(char c, std::uint8_t *value);

// True for a null or empty text.
[[nodiscard]] bool is_empty_str(const char *s);

// Both texts exist and have the same length and bytes.
[[nodiscard]] bool strings_equal(const char *a, const char *b);

// Converts digit pairs of `hex` (a character that is not a hex digit counts
// as 0) until `len` characters are used or the text ends; -1 for an odd
// length, else len / 2.
[[nodiscard]] int hex_to_bytes(std::uint8_t *out, const char *hex, std::size_t len);

// Converts digit pairs with char_to_ascii, stopping with its error at the
// first bad character; a final odd digit becomes the high nibble of one
// more byte. *count gets the bytes written. -1 for a null or empty text or
// missing outputs; 0 otherwise.
[[nodiscard]] int hex_str_to_bytes(const char *hex, std::uint8_t *out, std::size_t *count);

// Upper-case digits, two per byte, NUL-terminated (out holds 2 * count + 1
// characters); -1 for missing arguments or a count below 1.
[[nodiscard]] int bytes_to_hex(char *out, const std::uint8_t *bytes, std::size_t count);

// Prints "mem len %x" and 16 bytes per line to standard output.
void dump_hex(const void *bytes, std::size_t len);

}  // namespace secmgr
