// Diagnostics of the runtime: one line on standard error per event, built
// without allocation or locks, so that it can be written from any thread
// and from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_runtime {

class Diag_line {
 public:
  Diag_line();  // starts with "host_runtime[task N]: "
  Diag_line &str(const char *s);
  Diag_line &dec(int64_t v);
  Diag_line &hex(uint64_t v);
  // Appends " (thread cap 0x..)" for the calling thread.
  Diag_line &thread();
  // Writes the line (with a newline) in one write() and resets it.
  void emit();

 private:
  void put(char c);
  char buf_[256];
  size_t len_ = 0;
};

// The kernel connection is gone: says so and ends the process (exit code
// 127, no exit handlers: there is nobody left to report to).
[[noreturn]] void fatal_kernel_gone(const char *what);
[[noreturn]] void fatal(const char *what);

}  // namespace host_runtime
