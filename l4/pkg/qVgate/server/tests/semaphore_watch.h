// A test's watchdog on the gateway's binary semaphore: take it within a
// bound of real time, or fail instead of hanging.
#pragma once

#include <chrono>
#include <thread>

#include "binary_semaphore.h"

namespace qvgate_test {

// True when `s` was taken within `d`; false when it stayed closed.
[[nodiscard]] inline bool acquire_within(qvgate::Binary_semaphore &s, std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  for (unsigned tries = 0;; ++tries) {
    if (s.try_acquire()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (tries < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace qvgate_test
