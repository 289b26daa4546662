// Kernel threads of pthreads: what start-up and adoption need.
#pragma once

#include <l4/sys/types.h>

namespace host_runtime {

// Adopts `fd` for the calling thread (see host_runtime_adopt_thread).
[[nodiscard]] int adopt_thread(int fd, l4_cap_idx_t cap) noexcept;
// Records the calling thread as a thread with kernel thread `cap`, so that
// pthread_l4_cap finds it from other threads.
void register_self(l4_cap_idx_t cap) noexcept;
void unregister_self() noexcept;

}  // namespace host_runtime
