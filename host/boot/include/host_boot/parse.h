// Parser of the boot description's text format (described in
// <host_boot/description.h>).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <host_boot/description.h>

namespace host::boot {

struct Parse_error {
  int line = 0;  // 1-based; 0 for the description as a whole
  std::string message;

  // "line 7: unknown directive 'tsak'" (or the message alone for line 0).
  [[nodiscard]] std::string to_string() const;
};

class [[nodiscard]] Parse_result {
 public:
  static Parse_result ok(Description d) { return Parse_result(std::move(d)); }
  static Parse_result fail(int line, std::string message) {
    return Parse_result(Parse_error{line, std::move(message)});
  }

  [[nodiscard]] bool is_ok() const { return description_.has_value(); }
  explicit operator bool() const { return is_ok(); }
  // Only when is_ok().
  [[nodiscard]] const Description &description() const & { return *description_; }
  [[nodiscard]] Description &&take() && { return std::move(*description_); }
  // Only when !is_ok().
  [[nodiscard]] const Parse_error &error() const { return error_; }

 private:
  explicit Parse_result(Description d) : description_(std::move(d)) {}
  explicit Parse_result(Parse_error e) : error_(std::move(e)) {}

  std::optional<Description> description_;
  Parse_error error_;
};

// Parses and checks a whole description: syntax, limits, names declared
// once, every reference resolved, every task started exactly once. The
// first fault found is returned, with the line it is on.
Parse_result parse_description(std::string_view text);

// Reads the file and parses it; a file that cannot be read or is larger than
// kDescriptionMax is an error of line 0.
Parse_result parse_description_file(const std::string &path);

}  // namespace host::boot
