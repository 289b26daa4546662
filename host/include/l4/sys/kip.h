// The kernel info page, mapped read-only at L4_KIP_ADDR in every task.
//
// The kernel refreshes the clock word at least once per millisecond. For a
// current value a task computes the clock from two constant words:
//   clock_us = (CLOCK_MONOTONIC ns now - word at 0x148) * word at 0x150
//              / 1'000'000 / 1000
// where 0x148 holds the CLOCK_MONOTONIC time in ns at kernel time 0 and
// 0x150 the kernel clock's speed in parts per million of real time
// (1'000'000 = real time, 10'000'000 = ten times faster).
#pragma once

#include <cstdint>

enum : uint64_t {
  L4_KIP_ADDR = 0xb0000000UL,
  L4_KIP_OFFSET_CLOCK = 0x140,            // u64 microsecond clock
  L4_KIP_OFFSET_CLOCK_BASE_NS = 0x148,    // u64 CLOCK_MONOTONIC ns at kernel time 0
  L4_KIP_OFFSET_CLOCK_SCALE_PPM = 0x150,  // u64 clock speed, ppm of real time
  L4_KIP_OFFSET_PLATFORM_FLAGS = 0x1E0,   // u64 platform flags word
};

extern "C" {
// Base address of the KIP in this task (every access goes through here).
const volatile uint8_t *l4_kip() noexcept;
// The KIP's microsecond clock, current at the time of the call.
uint64_t l4_kip_clock() noexcept;
// The platform flags word.
uint64_t l4_kip_platform_flags() noexcept;
}
