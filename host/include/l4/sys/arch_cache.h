// The processor's data-cache maintenance, as the platform offers it to
// drivers: the cache type register, the inner-shareable barrier and the
// clean (to the point of coherency) and clean-and-invalidate operations on
// the line that holds a virtual address.
//
// This host's processor keeps its caches coherent by itself and has none of
// these instructions: each call is a full memory fence, and the runtime
// records it (host_runtime/cache_record.h) so that tests can see which lines
// a driver maintained. The cache type register reports the recorder's line
// size (64 bytes unless a test sets another).
#pragma once

#include <l4/sys/types.h>

extern "C" {
// CTR_EL0: bits 16..19 (DminLine) are log2 of the smallest data-cache line
// in 4-byte words.
uint64_t l4_arch_ctr_el0(void) noexcept;
// DSB ISH.
void l4_arch_dsb_ish(void) noexcept;
// DC CVAC: clean the line that holds `va` to the point of coherency.
void l4_arch_dc_cvac(l4_addr_t va) noexcept;
// DC CIVAC: clean and invalidate that line.
void l4_arch_dc_civac(l4_addr_t va) noexcept;
}
