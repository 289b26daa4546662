// Threads of this task: every pthread the runtime starts has a kernel
// thread object; its capability is known to the thread and to its creator.
#pragma once

#include <l4/sys/types.h>
#include <pthread.h>

extern "C" {
// Capability of the calling thread's kernel thread (the main thread's is
// L4_BASE_THREAD_CAP).
l4_cap_idx_t l4re_this_thread_cap() noexcept;
// Capability of a pthread's kernel thread, or L4_INVALID_CAP.
l4_cap_idx_t pthread_l4_cap(pthread_t t) noexcept;
// Sleeps (an IPC receive time-out; the kernel clock's scale applies).
void l4_sleep(unsigned ms) noexcept;
void l4_usleep(uint64_t us) noexcept;
}
