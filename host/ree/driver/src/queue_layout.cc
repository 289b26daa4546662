/*
 * Divides one shared memory area into equally sized ring regions and reads the version text that
 * the command ring's region holds at start-up. The checks in the split establish the alignment and
 * minimum size that the ring code depends on.
 */
#include "ree_driver/queue_layout.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "ree_driver/nq_wire.h"

namespace ree_driver {

uint64_t ring_capacity_for(uint64_t region_size) {
  if (region_size < nq::kHeaderSize) return 0;
  // Rounds down, so a trailing partial entry is left unused.
  return (region_size - nq::kHeaderSize) / nq::kEntrySize;
}

Result<Queue_layout> split_queue_memory(void *base, uint64_t size, uint64_t phys) {
  if (base == nullptr || reinterpret_cast<uintptr_t>(base) % 8 != 0 || phys % 8 != 0)
    return Status::bad_layout;
  if (size > std::numeric_limits<uint32_t>::max()) return Status::bad_layout;
  // Bytes left over by the division belong to the whole region but to no ring.
  const uint64_t third = size / nq::kRegions;
  if (third % 8 != 0) return Status::bad_layout;  // the u64 fields must stay aligned
  if (ring_capacity_for(third) < kMinRingCapacity) return Status::bad_layout;
  // Rules out wrap-around in the physical addresses computed below.
  if (phys > std::numeric_limits<uint64_t>::max() - size) return Status::bad_layout;

  Queue_layout l;
  auto *b = static_cast<std::byte *>(base);
  l.whole = Region{b, size, phys};
  for (unsigned i = 0; i < nq::kRegions; ++i)
    l.rings[i] = Region{b + i * third, third, phys + i * third};
  return l;
}

Result<std::string> read_version_record(const Queue_layout &layout) {
  const Region &r = layout.ring(Ring_id::command);
  // The length is the one field read as a unit; read it once.
  uint32_t raw = 0;
  {
    std::atomic_ref<uint32_t> len(*reinterpret_cast<uint32_t *>(r.base));
    // Acquire keeps the text reads below from moving ahead of the length.
    raw = len.load(std::memory_order_acquire);
  }
  const int32_t length = static_cast<int32_t>(raw);
  // Zero means the record is still to come, so a caller can try again; a negative length is
  // malformed.
  if (length == 0) return Status::version_not_ready;
  if (length < 0) return Status::bad_version;
  const uint64_t n = static_cast<uint64_t>(length);
  if (n > nq::kMaxVersionText || n > r.size - nq::kVersionTextOffset) return Status::bad_version;

  std::string text(n, '\0');
  std::memcpy(text.data(), r.base + nq::kVersionTextOffset, n);
  // Accepts printable ASCII, 0x20 to 0x7e, and tests the private copy, so the bytes checked are
  // the bytes returned.
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return Status::bad_version;
  return text;
}

}  // namespace ree_driver
