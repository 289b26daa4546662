/*
 * Sends a line of text to the kernel's log without one trailing newline, cut to fit one packet;
 * unconnected threads send nothing.
 */
#include <cstring>

#include <host_runtime/log.h>

#include "connection.h"
#include "sys.h"

extern "C" void host_log_line(const char *line) noexcept {
  using namespace host_runtime;
  if (!line || !thread_state().connected) return;
  constexpr size_t kMaxLine = host_wire::kMaxPacket - sizeof(host_wire::Sys_request);
  size_t n = strnlen(line, kMaxLine);
  if (n && line[n - 1] == '\n') --n;
  (void)sys_plain(uint32_t(host_wire::Sys_op::log), 0, line, n, nullptr, 0, nullptr);
}
