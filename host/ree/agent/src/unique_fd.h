// Owner of one Linux file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace ree_agent {

class Unique_fd {
 public:
  Unique_fd() = default;
  explicit Unique_fd(int fd) : fd_(fd) {}
  ~Unique_fd() { reset(); }
  Unique_fd(Unique_fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Unique_fd &operator=(Unique_fd &&o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Unique_fd(const Unique_fd &) = delete;
  Unique_fd &operator=(const Unique_fd &) = delete;

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace ree_agent
