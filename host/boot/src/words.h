// Splitting one line of a boot description into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::boot::detail {

struct Words {
  std::vector<std::string> words;
  std::string error;  // empty when the line was well formed
};

// Blanks and tabs separate words; '#' outside quotes ends the line; "..."
// quotes a word (\" and \\ escapes). Control characters other than tab are
// refused, as is an unterminated quote.
[[nodiscard]] Words split_words(std::string_view line);

}  // namespace host::boot::detail
