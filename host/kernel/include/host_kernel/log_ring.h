// The latest lines of a log, bounded by bytes: a line that would take the
// ring past its bound drops the oldest ones first. Each line counts its
// text and a fixed overhead, so that a flood of empty lines is bounded too.
// Not thread-safe (its owner guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace host {

inline constexpr size_t kLogLineOverhead = 32;

inline size_t log_line_bytes(const std::string &line) {
  return line.size() + kLogLineOverhead;
}

template <class Line>
class Log_ring {
 public:
  // Keeps `line` within `max_bytes` in all (a longer line alone is kept).
  void push(Line line, size_t max_bytes) {
    const size_t n = log_line_bytes(line);
    while (!lines_.empty() && bytes_ + n > max_bytes) {
      bytes_ -= log_line_bytes(lines_.front());
      lines_.pop_front();
      ++dropped_;
    }
    bytes_ += n;
    lines_.push_back(std::move(line));
  }
  [[nodiscard]] std::vector<Line> lines() const { return std::vector<Line>(lines_.begin(), lines_.end()); }
  [[nodiscard]] size_t bytes() const { return bytes_; }
  [[nodiscard]] size_t size() const { return lines_.size(); }
  [[nodiscard]] uint64_t dropped() const { return dropped_; }  // lines given up for newer ones

 private:
  std::deque<Line> lines_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace host
