// Small utilities of the runtime: sleeping on the kernel's clock, and
// time-out words from microseconds.
#pragma once

#include <l4/sys/thread.h>
#include <l4/sys/types.h>

// A relative IPC time-out of `mus` microseconds (rounded up to what the
// encoding can express; 0 gives the zero time-out).
inline l4_timeout_s l4util_micros2l4to(unsigned int mus) noexcept {
  return l4_timeout_s{l4_timeout_rel_us(mus)};
}
