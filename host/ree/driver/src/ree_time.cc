/*
 * Reads boot time or wall-clock time into seconds and nanoseconds, returning a value-initialized
 * result when the clock cannot be read.
 */
#include <ctime>

#include "ree_driver/transport.h"

namespace ree_driver {

Ree_time host_ree_time(Ree_clock clock) {
  timespec ts{};
  if (clock_gettime(clock == Ree_clock::uptime ? CLOCK_BOOTTIME : CLOCK_REALTIME, &ts) != 0) return {};
  return Ree_time{static_cast<uint64_t>(ts.tv_sec), static_cast<uint64_t>(ts.tv_nsec)};
}

}  // namespace ree_driver
