// The kernel clock: CLOCK_MONOTONIC scaled by a factor, counted in
// microseconds from the kernel's start.
#pragma once

#include <cstdint>

namespace host::kernel {

uint64_t monotonic_ns();

class Clock {
 public:
  Clock(uint64_t base_ns, uint64_t scale_ppm) : base_ns_(base_ns), scale_ppm_(scale_ppm ? scale_ppm : 1) {}
  uint64_t base_ns() const { return base_ns_; }
  uint64_t scale_ppm() const { return scale_ppm_; }
  // Kernel microseconds at monotonic time `ns`.
  uint64_t us_at(uint64_t ns) const;
  uint64_t now_us() const { return us_at(monotonic_ns()); }
  // Real nanoseconds that `us` kernel microseconds take (saturating).
  uint64_t real_ns(uint64_t us) const;

 private:
  uint64_t base_ns_;
  uint64_t scale_ppm_;
};

// Parses L4HOST_CLOCK_SCALE-style text ("10", "0.5"); 0 when malformed or
// out of range (1e-6 .. 1e6).
uint64_t parse_clock_scale_ppm(const char *text);

}  // namespace host::kernel
