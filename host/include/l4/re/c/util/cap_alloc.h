// The task's capability slot allocator: slots from the environment's
// first_free_cap upwards, a finite number of them (4096, or the value of
// the environment variable L4HOST_CAP_SLOTS read at first use).
// Thread-safe and lock-free.
#pragma once

#include <l4/sys/types.h>

extern "C" {
// A free slot's capability index, or L4_INVALID_CAP when all are in use.
l4_cap_idx_t l4re_util_cap_alloc(void) noexcept;
// Returns a slot to the allocator. Indices it did not hand out, and
// slots already free, are refused with a line on stderr.
void l4re_util_cap_free(l4_cap_idx_t cap) noexcept;
// Unmaps the capability from the own task (l4_task_unmap, all spaces)
// and returns the slot.
void l4re_util_cap_free_um(l4_cap_idx_t cap) noexcept;
// Slots in use.
unsigned l4re_util_cap_used(void) noexcept;
}
