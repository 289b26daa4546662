// The kernel info page, mapped read-only at L4_KIP_ADDR in every task.
#pragma once

#include <cstdint>

enum : uint64_t {
  L4_KIP_ADDR = 0xb0000000UL,
  L4_KIP_OFFSET_CLOCK = 0x140,     // u64 microsecond clock
  L4_KIP_OFFSET_PLATFORM_FLAGS = 0x1E0,  // u64 platform flags word
};

extern "C" {
// Base address of the KIP in this task (every access goes through here).
const volatile uint8_t *l4_kip() noexcept;
// The KIP's microsecond clock, current at the time of the call.
uint64_t l4_kip_clock() noexcept;
// The platform flags word.
uint64_t l4_kip_platform_flags() noexcept;
}
