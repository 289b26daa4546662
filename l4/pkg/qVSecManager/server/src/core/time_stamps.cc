/*
 * Collects kernel clock readings and prints the time between them in milliseconds. A single stamp
 * gives a total of 0.000 ms, no stamp prints nothing.
 */
#include "time_stamps.h"

#include <cstdio>

#include <l4/sys/kip.h>

namespace secmgr {

void Time_stamps::stamp() {
  stamps_.push_back(l4_kip_clock());
}

void Time_stamps::report() const {
  if (stamps_.empty()) return;
  if (verbose_)
    for (std::size_t i = 1; i < stamps_.size(); ++i) {
      // Microseconds split into whole milliseconds and a three-digit rest: 12045 prints as 12.045
      // ms.
      const auto us = static_cast<long long>(stamps_[i] - stamps_[i - 1]);
      std::printf("%s: stamp[%d] spent %lld.%03lld ms\n", label_.c_str(), int(i), us / 1000, us % 1000);
    }
  const auto total = static_cast<long long>(stamps_.back() - stamps_.front());
  std::printf("%s: total spent %lld.%03lld ms\n", label_.c_str(), total / 1000, total % 1000);
  std::fflush(stdout);
}

}  // namespace secmgr
