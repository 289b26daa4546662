#include "queue_memory.h"

#include <cstring>

namespace qvgate {

const char *qmem_error_text(Qmem_error e) {
  switch (e) {
    case Qmem_error::none:
      return "ok";
    case Qmem_error::query_failed:
      return "query failed";
    case Qmem_error::no_address:
      return "no address";
    case Qmem_error::size_too_large:
      return "size beyond 32 bits";
    case Qmem_error::region_too_small:
      return "regions too small";
    case Qmem_error::misaligned:
      return "misaligned";
  }
  return "?";
}

Qmem_error check_queue_memory(int smc_result, uint64_t phys, uint64_t size) {
  if (smc_result != 0) return Qmem_error::query_failed;
  if (phys == 0) return Qmem_error::no_address;
  if (size > 0xFFFFFFFFull) return Qmem_error::size_too_large;
  uint64_t region = size / 3;
  if (region < kNqMinRegion) return Qmem_error::region_too_small;
  // The ring size must be aligned too, since it is the start offset of the second ring: 4096 bytes
  // give 1365 per ring and are refused, 12288 give 4096 and pass.
  if (phys % 8 != 0 || region % 8 != 0) return Qmem_error::misaligned;
  return Qmem_error::none;
}

std::optional<Queue_regions> split_queue_memory(uint64_t virt, uint64_t size) {
  uint64_t region = size / 3;
  auto whole = Shared_span::make(virt, 3 * region);
  if (!whole) return std::nullopt;
  auto c = whole->sub(0, region), o = whole->sub(region, region), s = whole->sub(2 * region, region);
  if (!c || !o || !s) return std::nullopt;
  return Queue_regions{*c, *o, *s, region};
}

uint32_t write_version_record(const Shared_span &command_region, std::string_view text) {
  constexpr uint64_t kBytes = kVersionTextOffset + kVersionTextMax;  // 128
  static_assert(kBytes % 8 == 0);
  if (command_region.size() < kBytes) return 0;
  uint32_t len = uint32_t(text.size() < kVersionTextMax ? text.size() : kVersionTextMax);
  unsigned char rec[kBytes] = {};
  // Text from its fifth byte on lands on the capacity word at offset 8, and from its thirteenth on
  // the producer word.
  int32_t l = int32_t(len);
  std::memcpy(rec + kVersionLengthOffset, &l, sizeof l);
  std::memcpy(rec + kVersionTextOffset, text.data(), len);
  // Rounds up to whole words: 10 text bytes give (4 + 10 + 7) / 8 = 2 words, and the zeroed buffer
  // pads the last one.
  uint64_t words = (kVersionTextOffset + len + 7) / 8;
  // The word with the length goes last, with release.
  for (uint64_t i = words; i-- > 1;) {
    uint64_t w;
    std::memcpy(&w, rec + 8 * i, 8);
    command_region.store_relaxed(8 * i, w);
  }
  uint64_t w0;
  std::memcpy(&w0, rec, 8);
  command_region.store_release(0, w0);
  return len;
}

}  // namespace qvgate
