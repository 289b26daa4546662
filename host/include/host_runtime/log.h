// Hand-over of one log line to the machine's per-task capture.
#pragma once

extern "C" {
// Sends `line` (one line, without its newline; a trailing newline is
// dropped) to the kernel's log capture on the calling thread's connection.
// Does nothing on a thread without a connection. Writes nothing to stderr
// itself. No allocation, no locks: usable from a signal handler.
void host_log_line(const char *line) noexcept;
}
