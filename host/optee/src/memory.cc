// utee memory calls: the access-rights check against the task's own
// mappings, and the constant-time compare.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <utee_syscalls.h>

#include "maps.h"

namespace optee {

// Walks the mappings with `cur` as the first byte not yet proven, so the range may span several
// neighbouring mappings. For [0x1000, 0x3000) over [0x1000, 0x2000) and [0x2000, 0x4000), `cur`
// goes 0x1000, 0x2000, 0x4000 and the loop stops. An empty range is true without reading a
// mapping.
bool range_has_rights(std::uintptr_t start, std::uintptr_t end, bool need_read, bool need_write,
                      const Map_reader &next) {
  std::uintptr_t cur = start;
  Mapping m{};
  while (cur < end && next(m)) {
    if (m.end <= cur) continue;
    if (m.start > cur) return false;  // a hole
    if ((need_read && !m.read) || (need_write && !m.write)) return false;
    cur = m.end;
  }
  // Still below `end` here means the mappings ran out first.
  return cur >= end;
}

namespace {

// Reads /proc/self/maps line by line with plain reads (no allocation):
// "start-end perms ...".
class Proc_maps {
 public:
  Proc_maps() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~Proc_maps() {
    if (fd_ >= 0) close(fd_);
  }
  Proc_maps(const Proc_maps &) = delete;
  Proc_maps &operator=(const Proc_maps &) = delete;

  bool next(Mapping &m) {
    char line[512];
    std::size_t n = 0;
    for (;;) {
      char c;
      if (!get(c)) {
        if (n == 0) return false;
        break;
      }
      if (c == '\n') break;
      // The rest of an overlong line is dropped but still consumed, so the next call starts at a
      // real line start. The addresses and rights stand at the front and survive the cut.
      if (n + 1 < sizeof line) line[n++] = c;
    }
    line[n] = '\0';
    unsigned long s = 0, e = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &s, &e, perms) != 3) return false;
    m.start = s;
    m.end = e;
    m.read = perms[0] == 'r';
    m.write = perms[1] == 'w';
    return true;
  }

 private:
  bool get(char &c) {
    if (pos_ == len_) {
      // A failed open ends the walk at once, so the check then denies access.
      if (fd_ < 0) return false;
      const ssize_t r = read(fd_, buf_, sizeof buf_);
      if (r <= 0) return false;
      len_ = std::size_t(r);
      pos_ = 0;
    }
    c = buf_[pos_++];
    return true;
  }

  int fd_;
  char buf_[4096];
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace
}  // namespace optee

extern "C" {

uint32_t utee_check_access_rights(uint32_t flags, const void *buffer, size_t size) {
  if (size == 0) return UTEE_SUCCESS;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  std::uintptr_t end = 0;
  // A range that wraps past the top of the address space is refused, since the walk needs `start`
  // below `end`.
  if (__builtin_add_overflow(start, size, &end)) return UTEE_ERROR_ACCESS_DENIED;
  optee::Proc_maps maps;
  const bool ok = optee::range_has_rights(start, end, (flags & UTEE_MEMORY_ACCESS_READ) != 0,
                                          (flags & UTEE_MEMORY_ACCESS_WRITE) != 0,
                                          [&maps](optee::Mapping &m) { return maps.next(m); });
  return ok ? UTEE_SUCCESS : UTEE_ERROR_ACCESS_DENIED;
}

// Returns the difference of the first unequal bytes, with the sign memcmp would give, and reads
// all `n` bytes whatever they hold. `keep` is all ones while `res` is 0 and 0 afterwards: {5, 9}
// against {5, 7} gives 0, then 2.
int consttime_memcmp(const void *b1, const void *b2, size_t n) {
  const volatile unsigned char *a = static_cast<const unsigned char *>(b1);
  const volatile unsigned char *b = static_cast<const unsigned char *>(b2);
  int res = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = int(a[i]) - int(b[i]);
    // The first difference is kept without a branch on the data.
    const int keep = -int(res == 0);
    res |= d & keep;
  }
  return res;
}

}  // extern "C"
