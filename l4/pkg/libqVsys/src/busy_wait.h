// The tick count of a busy wait, computed once.
#pragma once

#include <cstdint>

namespace qvsys {

// Ticks of a `frequency` Hz counter in `amount` units of 1 / `per_second`
// seconds, rounded up; saturates at the largest count.
constexpr uint64_t wait_ticks(uint64_t amount, uint64_t frequency, uint64_t per_second) {
  if (per_second == 0) return 0;
  const unsigned __int128 p = static_cast<unsigned __int128>(amount) * frequency;
  const unsigned __int128 t = (p + per_second - 1) / per_second;
  return t > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(t);
}

}  // namespace qvsys
