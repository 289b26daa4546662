/*
 * Scans a line once from left to right. The outer loop skips blanks and finds where a word starts;
 * the inner loop collects it, quoted or plain.
 */
#include "words.h"

namespace host::boot::detail {

Words split_words(std::string_view line) {
  Words out;
  size_t i = 0;
  const size_t n = line.size();
  // Drops the words found so far, so an error never comes with a partial list.
  auto fail = [&](std::string msg) {
    out.words.clear();
    out.error = std::move(msg);
    return out;
  };
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string word;
    bool quoted = false;
    if (c == '"') {
      quoted = true;
      ++i;
    }
    bool closed = !quoted;
    while (i < n) {
      c = line[i];
      // Without the cast, bytes above 0x7f could be negative and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("control character in line");
      if (c == 0x7f) return fail("control character in line");
      if (quoted) {
        if (c == '"') {
          ++i;
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i + 1 >= n || (line[i + 1] != '"' && line[i + 1] != '\\'))
            return fail("bad escape in quoted word (only \\\" and \\\\)");
          word += line[i + 1];
          i += 2;
          continue;
        }
        word += c;
        ++i;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '#') break;
      if (c == '"') return fail("quote inside a word");
      word += c;
      ++i;
    }
    if (!closed) return fail("unterminated quote");
    // Keeps "a"b from being read as two words.
    if (quoted && i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
      return fail("text right after a closing quote");
    // An empty pair of quotes also lands here, as an empty word.
    out.words.push_back(std::move(word));
  }
  return out;
}

}  // namespace host::boot::detail
