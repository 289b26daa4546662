// libirq: an interrupt served by a thread of its own.
//
// l4irq_request_cap() starts a thread that attaches itself to the IRQ
// object and then, for every interrupt, calls the handler with its data
// and unmasks the IRQ again. l4irq_release() stops that thread, waits for
// it (a handler that is running finishes first) and detaches the IRQ; it
// must not be called from the handler, nor by a thread the handler is
// blocked on.
#pragma once

#include <l4/sys/types.h>

extern "C" {

typedef struct l4irq_t l4irq_t;

enum { L4IRQ_F_NONE = 0 };

// The handle, or NULL when the thread could not be started or the IRQ not
// attached. `prio` is the thread's scheduling priority; `flags` is kept for
// the shape of the call (no flag is defined).
l4irq_t *l4irq_request_cap(l4_cap_idx_t irq, void (*isr)(void *data), void *data, int prio,
                           unsigned flags) noexcept;
// The capability of the handler thread (L4_INVALID_CAP for NULL).
l4_cap_idx_t l4irq_thread_cap(l4irq_t const *h) noexcept;
// The IRQ capability given to l4irq_request_cap (L4_INVALID_CAP for NULL).
l4_cap_idx_t l4irq_irq_cap(l4irq_t const *h) noexcept;
// 0, and the handle is gone; -L4_EINVAL for NULL; -L4_EBUSY when called on
// the handler thread itself (nothing changes then).
long l4irq_release(l4irq_t *h) noexcept;

}  // extern "C"
