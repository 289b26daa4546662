// The own region map's answer for one page: how this task reaches it,
// whatever put it there. On this platform the task's address space is its
// process's, so the answer comes from the kernel's list of the process's
// mappings, read without touching the page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <host_rm/maps_line.h>
#include <l4/re/rm>

namespace L4Re::Detail {

long local_page_rights(l4_addr_t addr, unsigned long *rights) noexcept {
  if (!rights) return -L4_EINVAL;
  *rights = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -L4_ENOMEM;
  // Lines are read in pieces; a line cut at the end of a piece is kept for
  // the next one.
  char buf[8192];
  size_t have = 0;
  long result = -L4_ENOENT;
  bool done = false;
  while (!done) {
    ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
    size_t from = 0;
    for (;;) {
      const void *nl = std::memchr(buf + from, '\n', have - from);
      if (!nl) break;
      const size_t at = size_t(static_cast<const char *>(nl) - buf);
      if (auto m = host::rm::parse_maps_line(std::string_view(buf + from, at - from))) {
        if (addr >= m->start && addr < m->end) {
          unsigned long f = 0;
          if (m->read) f |= L4RE_FLAG_R;
          if (m->write) f |= L4RE_FLAG_W;
          if (m->exec) f |= L4RE_FLAG_X;
          *rights = f;
          result = 0;
          done = true;
          break;
        }
        if (m->start > addr) {  // the list is sorted: nothing holds the page
          done = true;
          break;
        }
      }
      from = at + 1;
    }
    if (done) break;
    std::memmove(buf, buf + from, have - from);
    have -= from;
    if (have == sizeof buf) have = 0;  // a line longer than the buffer: skip it
  }
  (void)::close(fd);
  return result;
}

}  // namespace L4Re::Detail
