// The standard error of this process and of every task process started
// while the tap is open (they inherit it), kept line by line and passed on
// to the original standard error. The system tests read log lines of tasks
// that the machine does not know by a reference, such as the TAs the
// loader starts.
//
// Open at most one tap at a time, before the machine whose tasks it is to
// see, and close it after that machine has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host::system_test {

class Stderr_tap {
 public:
  Stderr_tap();   // without a pipe (no descriptors left), the tap sees nothing
  ~Stderr_tap();  // restores standard error, passes on what is left
  Stderr_tap(const Stderr_tap &) = delete;
  Stderr_tap &operator=(const Stderr_tap &) = delete;

  [[nodiscard]] bool open() const { return saved_fd_ >= 0; }
  // Complete lines seen so far that contain `needle`.
  [[nodiscard]] size_t count(std::string_view needle) const;
  [[nodiscard]] std::vector<std::string> lines() const;
  // Waits until at least `n` lines contain `needle`; false on time-out.
  [[nodiscard]] bool wait_count(std::string_view needle, size_t n, std::chrono::milliseconds timeout) const;

 private:
  void reader();
  void take(const char *p, size_t n);

  int saved_fd_ = -1;  // the original standard error
  int read_fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string partial_;             // guarded by mu_
  std::vector<std::string> lines_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace host::system_test
