/*
 * Converts between monotonic nanoseconds and scaled kernel microseconds, widening to 128 bits so
 * that the products cannot overflow.
 */
#include "clock.h"

#include <time.h>

#include <cmath>
#include <cstdlib>

namespace host::kernel {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

uint64_t Clock::us_at(uint64_t ns) const {
  if (ns <= base_ns_) return 0;
  unsigned __int128 d = ns - base_ns_;
  // At scale 2'000'000 (factor 2), 5000 ns elapsed become 10 kernel microseconds.
  d = d * scale_ppm_ / 1'000'000u / 1000u;
  return d > ~0ull ? ~0ull : uint64_t(d);
}

uint64_t Clock::real_ns(uint64_t us) const {
  unsigned __int128 d = us;
  d = d * 1000u * 1'000'000u / scale_ppm_;
  // The cap of 2^62 leaves headroom for adding a current time.
  return d > (~0ull >> 2) ? (~0ull >> 2) : uint64_t(d);
}

uint64_t parse_clock_scale_ppm(const char *text) {
  if (!text || !*text) return 0;
  char *end = nullptr;
  double f = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(f) || f < 1e-6 || f > 1e6) return 0;
  // "0.5" gives 500'000.
  return uint64_t(std::llround(f * 1e6));
}

}  // namespace host::kernel
