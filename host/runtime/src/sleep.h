// Sleeping in pieces the IPC time-out encoding can express.
#pragma once

#include <cstdint>

namespace host_runtime {

// The receive time-out for the next piece of a sleep of *left_us
// microseconds, and the microseconds that remain after it (0 when this
// is the last piece). A piece is at most the largest relative time-out;
// rounding makes it at most 1/1024 longer than asked.
[[nodiscard]] uint16_t next_sleep_piece(uint64_t *left_us) noexcept;

}  // namespace host_runtime
