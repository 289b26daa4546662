// The queue memory divided exactly as the secure side divides it: three
// regions of size / 3 bytes (integer quotient of the full size); the one or
// two bytes beyond 3 * (size / 3) belong to no ring.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ree_driver/status.h"

namespace ree_driver {

// One piece of normal-world memory that the secure side also sees.
struct Region {
  std::byte *base = nullptr;  // our mapping
  uint64_t size = 0;          // bytes
  uint64_t phys = 0;          // physical address of base
};

enum class Ring_id : unsigned { command = 0, out = 1, sync = 2 };

struct Queue_layout {
  Region whole;
  std::array<Region, 3> rings;  // by Ring_id

  [[nodiscard]] const Region &ring(Ring_id id) const { return rings[static_cast<unsigned>(id)]; }
};

// Smallest ring the driver accepts: the out ring needs head-room for the
// secure side's own requests (see Tee_driver_core).
inline constexpr uint64_t kMinRingCapacity = 8;

// Splits [base, base + size) at physical address phys. Refused (bad_layout):
// a null or misaligned base, a size whose regions would not start on an
// 8-byte boundary or would hold fewer than kMinRingCapacity entries, and a
// size beyond 32 bits (the secure side maps the low 32 bits of the size).
[[nodiscard]] Result<Queue_layout> split_queue_memory(void *base, uint64_t size, uint64_t phys);

// Entries that fit in a region of this size (0 if not even the header fits).
[[nodiscard]] uint64_t ring_capacity_for(uint64_t region_size);

// Reads the version record at the start of the queue memory. An all-zero
// length means the secure side has not written it yet (version_not_ready);
// a negative or oversized length, or text with control characters, is
// bad_version.
[[nodiscard]] Result<std::string> read_version_record(const Queue_layout &layout);

}  // namespace ree_driver
