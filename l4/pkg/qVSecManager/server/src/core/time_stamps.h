// Time_stamps: the start-up timing record, stamps of the kernel's
// microsecond clock, reported on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace secmgr {

class Time_stamps {
 public:
  explicit Time_stamps(std::string label, bool verbose = false)
      : label_(std::move(label)), verbose_(verbose) {}
  void stamp();
  // With verbose on, one line per stamp after the first; always the total.
  void report() const;
  [[nodiscard]] const std::vector<std::uint64_t> &stamps() const { return stamps_; }

 private:
  std::string label_;
  bool verbose_;
  std::vector<std::uint64_t> stamps_;
};

}  // namespace secmgr
