#include <ta_image.h>

#include <host_ldr/elf_image.h>

namespace zor {

namespace {

Ta_config_read read_ta_config(const host::ldr::Elf_image &image) {
  Ta_config_read out;
  auto phdrs = image.program_headers();
  for (std::size_t i = 0; i < phdrs.size(); ++i) {
    if (phdrs[i].p_type != kPtL4Aux || phdrs[i].p_filesz == 0) continue;
    Ta_config_read seg;
    Cfg_walk_end end = walk_ta_config(image.segment_bytes(i), seg.record, seg.found);
    if (end != Cfg_walk_end::end_of_segment && end != Cfg_walk_end::end_element) out.malformed = true;
    if (seg.found) {
      out.record = seg.record;
      out.found = true;
    }
  }
  return out;
}

}  // namespace

Ta_image_result check_and_read_ta_image(std::span<const std::uint8_t> image) {
  Ta_image_result out;
  host::ldr::Elf_parse_result parsed = host::ldr::parse(image);
  if (!parsed) {
    out.err = parsed.error.err;
    out.text = parsed.error.text;
    return out;
  }
  out.config = read_ta_config(parsed.image);
  return out;
}

}  // namespace zor
