// The element walk over PT_L4_AUX segments.
#include <host_ldr/elf_image.h>

#include <cstring>

namespace host::ldr {

// Adds to `into` without clearing it, so calls over several segments build one result and a later
// value replaces an earlier one. On a malformed element it sets the flag and stops, and what was
// read before stays.
void walk_aux(std::span<const std::uint8_t> segment, Aux_info &into) {
  std::size_t pos = 0;
  while (pos < segment.size()) {
    std::size_t left = segment.size() - pos;
    L4_aux_head head;
    if (left < sizeof head) {
      into.malformed = true;
      return;
    }
    std::memcpy(&head, segment.data() + pos, sizeof head);
    if (head.type == aux_end) return;
    // The lower bound makes `pos` advance on each round, since a length of 0 would loop forever.
    // The upper bound keeps the whole element inside the segment: a length of 200 with 32 bytes
    // left is refused.
    if (head.length < sizeof head || head.length > left) {
      into.malformed = true;
      return;
    }
    const std::uint8_t *elem = segment.data() + pos;
    switch (head.type) {
      case aux_ta_config: {
        if (head.length < kTaConfigSize) {
          into.malformed = true;
          return;
        }
        std::array<std::uint8_t, kTaConfigSize> rec;
        std::memcpy(rec.data(), elem, rec.size());
        into.ta_config = rec;
        break;
      }
      case aux_stack_size:
      case aux_stack_addr:
      case aux_kip_addr: {
        L4_aux_word word;
        if (head.length < sizeof word) {
          into.malformed = true;
          return;
        }
        // Copied rather than cast, because a segment may start at any alignment.
        std::memcpy(&word, elem, sizeof word);
        std::optional<std::uint64_t> &slot = head.type == aux_stack_size   ? into.stack_size
                                             : head.type == aux_stack_addr ? into.stack_addr
                                                                           : into.kip_addr;
        slot = word.value;
        break;
      }
      default:
        break;
    }
    pos += head.length;  // head.length <= left: stays within the segment
  }
}

Aux_info read_aux(const Elf_image &image) {
  Aux_info info;
  auto phdrs = image.program_headers();
  for (std::size_t i = 0; i < phdrs.size(); ++i)
    if (phdrs[i].p_type == kPtL4Aux && phdrs[i].p_filesz != 0) walk_aux(image.segment_bytes(i), info);
  return info;
}

}  // namespace host::ldr
