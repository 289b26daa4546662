// What the runtime knows about its process. Written while the process is
// being set up (start-up constructor or adoption, before other threads use
// the runtime), read afterwards. Constant-initialised and never destroyed,
// so that it is usable from the first constructor to the last exit handler.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

#include <l4/re/env.h>

namespace host_runtime {

struct Process_state {
  std::atomic<bool> is_task{false};  // env set up: pthreads get kernel threads
  bool started_by_kernel = false;    // constructor path: exit reporting, loss is fatal
  uint64_t task_id = 0;
  uint64_t clock_scale_ppm = 1'000'000;
  int main_fd = -1;  // the main thread's connection
  int ram_fd = -1;   // RAM memfd (Map_insn targets)
  uint64_t ram_size = 0;
  pthread_t main_thread{};
  bool has_main_thread = false;
};

Process_state &process() noexcept;

}  // namespace host_runtime
