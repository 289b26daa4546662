// Keeps repeated refusals from flooding the operator log: a reason is
// logged the 1st, 2nd, 4th, 8th, ... time it occurs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ree_agent {

class Log_limiter {
 public:
  // The number of occurrences so far when this one should be logged, else 0.
  [[nodiscard]] uint64_t count(std::string_view reason) {
    auto it = counts_.find(reason);
    if (it == counts_.end()) {
      if (counts_.size() >= kMaxReasons)
        it = counts_.try_emplace("(other reasons)", 0).first;
      else
        it = counts_.emplace(std::string(reason), 0).first;
    }
    const uint64_t n = ++it->second;
    return (n & (n - 1)) == 0 ? n : 0;
  }

 private:
  static constexpr size_t kMaxReasons = 256;
  std::map<std::string, uint64_t, std::less<>> counts_;
};

}  // namespace ree_agent
