// The KIP mapping of this process.
#pragma once

#include <cstdint>

namespace host_runtime {

// Maps the KIP memfd read-only at L4_KIP_ADDR, or elsewhere when that
// address is taken (a process that adopted a task). Returns 0 or a
// negative platform error.
[[nodiscard]] int map_kip(int kip_fd) noexcept;

// Microseconds of a kernel clock that started at `base_ns` of
// CLOCK_MONOTONIC and runs at `scale_ppm` millionths of real time.
[[nodiscard]] uint64_t scaled_clock_us(uint64_t now_ns, uint64_t base_ns, uint64_t scale_ppm) noexcept;

}  // namespace host_runtime
