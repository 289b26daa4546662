// Owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

namespace host {

class Unique_fd {
 public:
  Unique_fd() = default;
  explicit Unique_fd(int fd) : fd_(fd) {}
  Unique_fd(const Unique_fd &) = delete;
  Unique_fd &operator=(const Unique_fd &) = delete;
  Unique_fd(Unique_fd &&o) noexcept : fd_(o.release()) {}
  Unique_fd &operator=(Unique_fd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace host
