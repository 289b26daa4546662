/*
 * Builds a diagnostic line in a fixed buffer inside the object and writes it to descriptor 2. The
 * constructor adds the task prefix, the chained calls append text and emit() sends the result; the
 * two fatal functions do all this and then end the process.
 */
#include "diag.h"

#include <unistd.h>
#include <cerrno>

#include "connection.h"
#include "process.h"

namespace host_runtime {

Diag_line::Diag_line() {
  str("host_runtime[task ");
  dec(int64_t(process().task_id));
  str("]: ");
}

void Diag_line::put(char c) {
  // Text that does not fit is dropped. At most 255 bytes are stored, which keeps the last one free
  // for the newline that emit() appends without a check.
  if (len_ < sizeof(buf_) - 1) buf_[len_++] = c;
}

Diag_line &Diag_line::str(const char *s) {
  if (!s) s = "(null)";
  while (*s)
    put(*s++);
  return *this;
}

Diag_line &Diag_line::dec(int64_t v) {
  char tmp[24];
  unsigned n = 0;
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 9223372036854775808
  // does not fit in int64_t.
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    tmp[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) put('-');
  while (n)
    put(tmp[--n]);
  return *this;
}

Diag_line &Diag_line::hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  char tmp[16];
  unsigned n = 0;
  do {
    tmp[n++] = digits[v & 0xf];
    v >>= 4;
  } while (v);
  put('0');
  put('x');
  while (n)
    put(tmp[--n]);
  return *this;
}

Diag_line &Diag_line::thread() {
  Thread_state &ts = thread_state();
  str(" (thread cap ");
  if (ts.connected)
    hex(ts.cap);
  else
    str("none");
  return str(")");
}

void Diag_line::emit() {
  int saved = errno;
  buf_[len_++] = '\n';
  const char *p = buf_;
  size_t left = len_;
  while (left) {
    ssize_t w = ::write(2, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= size_t(w);
  }
  // The prefix comes from the constructor alone, so a line built in the same object after this has
  // none.
  len_ = 0;
  errno = saved;
}

void fatal_kernel_gone(const char *what) {
  Diag_line().str("kernel connection lost in ").str(what).thread().str("; ending the task").emit();
  _exit(127);
}

void fatal(const char *what) {
  Diag_line().str(what).thread().str("; ending the task").emit();
  _exit(127);
}

}  // namespace host_runtime
