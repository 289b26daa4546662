// The notification interrupt and the monitor's polling threads.
#pragma once

#include <pthread.h>

#include <l4/irq/irq.h>

namespace qvgate {

// Binds interrupt `num` through the initial capability "icu" to a new IRQ
// object and starts the platform's interrupt thread (priority 255), which
// calls `handler` with `data` on each occurrence. Null on failure (logged).
[[nodiscard]] l4irq_t *register_irq(int num, void (*handler)(void *), void *data, unsigned flags);

// Starts a thread that calls the monitor's poll function every `period_ms`
// (kernel clock) for ever. False when the thread could not be created.
[[nodiscard]] bool start_smc_poll_thread(unsigned period_ms, pthread_t *thread);

// Moves a thread to scheduling priority `prio` through the environment's
// scheduler (result not checked).
void set_thread_priority(pthread_t thread, unsigned prio);

}  // namespace qvgate
