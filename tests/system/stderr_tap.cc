#include "stderr_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace host::system_test {

namespace {

constexpr size_t kMaxLines = 1u << 20;  // beyond: lines are passed on only

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

}  // namespace

Stderr_tap::Stderr_tap() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  saved_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // The write end becomes standard error (inherited: dup2 clears CLOEXEC).
  if (saved_fd_ < 0 || ::dup2(p[1], STDERR_FILENO) < 0) {
    if (saved_fd_ >= 0) ::close(saved_fd_);
    saved_fd_ = -1;
    ::close(p[0]);
    ::close(p[1]);
    return;
  }
  ::close(p[1]);
  read_fd_ = p[0];
  thread_ = std::thread([this] { reader(); });
}

Stderr_tap::~Stderr_tap() {
  if (saved_fd_ < 0) return;
  // Our copy of the write end goes; task processes that are still alive
  // may hold theirs, so the reader stops by the flag, not only at the end.
  (void)::dup2(saved_fd_, STDERR_FILENO);
  stop_ = true;
  thread_.join();
  ::close(read_fd_);
  ::close(saved_fd_);
}

void Stderr_tap::reader() {
  char buf[4096];
  for (;;) {
    pollfd pfd{read_fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, 20);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) {
      if (stop_) return;
      continue;
    }
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // every writer is gone
    write_all(saved_fd_, buf, size_t(n));
    take(buf, size_t(n));
  }
}

void Stderr_tap::take(const char *p, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') {
      partial_ += p[i];
      continue;
    }
    if (lines_.size() < kMaxLines) lines_.push_back(std::move(partial_));
    partial_.clear();
  }
}

size_t Stderr_tap::count(std::string_view needle) const {
  std::lock_guard<std::mutex> g(mu_);
  size_t c = 0;
  for (const std::string &l : lines_)
    if (l.find(needle) != std::string::npos) ++c;
  return c;
}

std::vector<std::string> Stderr_tap::lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

bool Stderr_tap::wait_count(std::string_view needle, size_t n, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (count(needle) >= n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace host::system_test
