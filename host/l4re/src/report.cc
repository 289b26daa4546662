#include "report.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <host_runtime/log.h>
#include <l4/re/env>
#include <l4/re/log>

namespace host::l4re {

void report(const char *fmt, ...) noexcept {
  char line[512];
  int head = std::snprintf(line, sizeof line, "l4re: ");
  va_list ap;
  va_start(ap, fmt);
  // One byte is held back for the newline: 512 - 6 - 1 = 505, so longer text is cut.
  int n = std::vsnprintf(line + head, sizeof line - size_t(head) - 1, fmt, ap);
  va_end(ap);
  std::size_t len = n < 0 ? size_t(head) : std::strlen(line);
  line[len++] = '\n';

  L4::Cap<L4Re::Log> log = L4Re::Env::env()->log();
  if (log.is_valid() && log->printn(line, len) == 0) return;
  (void)!write(STDERR_FILENO, line, len);
  line[len - 1] = '\0';
  host_log_line(line);
}

}  // namespace host::l4re
