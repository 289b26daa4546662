/*
 * Reads and overwrites whole files through POSIX descriptors that Fd closes on every return path.
 * Both functions loop over partial transfers, retry after a signal and report errors as text.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tee_tools {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports a failed close (a lost write).
  [[nodiscard]] int close() {
    int r = ::close(fd_);
    // Keeps the destructor from closing the number again, when it might already belong to another
    // file.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::string errno_text(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string read_file(const char *path, std::vector<std::uint8_t> &out) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_text("open");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno_text("stat");
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // The size is checked before the resize, so an oversized file costs no memory.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxImageSize) return "file too large";
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text("read");
    // End of file before the size fstat gave; without this return the loop would never end.
    if (n == 0) return "file shrank while reading";
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Opens without O_CREAT or O_TRUNC, so the file must exist, and a longer one would keep its old
// tail.
std::string write_file_in_place(const char *path, const std::vector<std::uint8_t> &bytes) {
  Fd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_text("open for writing");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_text("write");
    done += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) return errno_text("close");
  return {};
}

}  // namespace tee_tools
