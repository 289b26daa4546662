/*
 * Splits long sleeps into a series of IPC time-outs, each call reducing the remaining microseconds
 * until none are left.
 */
#include "sleep.h"

#include <l4/sys/ipc.h>
#include <l4/sys/thread.h>

namespace host_runtime {

uint16_t next_sleep_piece(uint64_t *left_us) noexcept {
  const uint16_t t = l4_timeout_rel_us(*left_us);
  const uint64_t covers = *left_us == 0 ? 0 : l4_timeout_us(t);
  *left_us = covers >= *left_us ? 0 : *left_us - covers;
  return t;
}

}  // namespace host_runtime

extern "C" {

void l4_usleep(uint64_t us) noexcept {
  // The body runs once even for 0.
  do {
    const uint16_t piece = host_runtime::next_sleep_piece(&us);
    (void)l4_ipc_sleep(l4_timeout(L4_IPC_TIMEOUT_NEVER_16, piece));
  } while (us);
}

void l4_sleep(unsigned ms) noexcept {
  // Widened first: 5,000,000 ms is 5,000,000,000 us, beyond 32 bits.
  l4_usleep(uint64_t(ms) * 1000);
}

}  // extern "C"
