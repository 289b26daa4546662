#include "image_config.h"

#include <host_ldr/elf_image.h>
#include <ta_config.h>

#include "../util/sec_log.h"
#include "verify_info.h"
#include "verify_services.h"

namespace secmgr {

Image_names image_names(std::span<const std::uint8_t> image, const TEE_UUID &uuid) {
  host::ldr::Elf_parse_result parsed = host::ldr::parse(image);
  if (!parsed) return Image_names::no_record;
  zor::Ta_config last{};
  bool found = false;
  const auto phdrs = parsed.image.program_headers();
  for (std::size_t i = 0; i < phdrs.size(); ++i) {
    if (phdrs[i].p_type != zor::kPtL4Aux || phdrs[i].p_filesz == 0) continue;
    zor::Ta_config rec{};
    bool seg_found = false;
    (void)zor::walk_ta_config(parsed.image.segment_bytes(i), rec, seg_found);
    if (seg_found) {
      last = rec;
      found = true;
    }
  }
  if (!found) return Image_names::no_record;
  return zor::uuid_equal(last.uuid, uuid) ? Image_names::this_ta : Image_names::another_ta;
}

std::uint32_t settle_counter(Verify_info &vi, Verify_services &services) {
  if (!vi.counter_raise_pending()) return 0;
  const auto stored = std::int32_t(vi.stored_counter()), image = std::int32_t(vi.get_image_counter());
  if (image_names(vi.image(), vi.uuid()) != Image_names::this_ta) {
    SEC_WARN("the image's configuration record does not name %s: its counter (%d) is not stored\n",
             zor::uuid_hex(vi.uuid()).data(), image);
    return 0;
  }
  SEC_DETAIL("Update counter value from (%d) to (%d)\n", stored, image);
  if (services.raise_stored_counter(vi.uuid(), vi.get_image_counter()) != 0)
    SEC_ERR("sec_verify_info", "UPDATE COUNTER Failed\n");
  return 0;
}

}  // namespace secmgr
