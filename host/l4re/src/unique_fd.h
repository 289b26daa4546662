// A file descriptor that is closed with its owner.
#pragma once

#include <unistd.h>

#include <utility>

namespace host::l4re {

// Holds a descriptor or -1. Moving leaves -1 behind, so one owner at a time closes it.
class Unique_fd {
 public:
  Unique_fd() = default;
  explicit Unique_fd(int fd) noexcept : fd_(fd) {}
  Unique_fd(Unique_fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Unique_fd &operator=(Unique_fd &&o) noexcept {
    // Without this test a self-move would close the descriptor and then keep -1.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Unique_fd(const Unique_fd &) = delete;
  Unique_fd &operator=(const Unique_fd &) = delete;
  ~Unique_fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second reset(), such as the destructor's, do nothing.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace host::l4re
