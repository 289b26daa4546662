// A coalescing wake-up flag with a timed wait: the test's interrupt line
// and doorbell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ree_driver::testing {

class Event {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> g(mu_);
      raised_ = true;
      ++count_;
    }
    cv_.notify_all();
  }
  // True when raised since the last wait; clears it.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    const bool r = cv_.wait_for(lk, timeout, [this] { return raised_; });
    raised_ = false;
    return r;
  }
  uint64_t count() const {
    std::lock_guard<std::mutex> g(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
  uint64_t count_ = 0;
};

}  // namespace ree_driver::testing
