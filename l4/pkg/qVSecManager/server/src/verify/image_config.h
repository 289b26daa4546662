// The configuration record of a decrypted TA image, read the way the loader
// reads it: the platform's ELF reader checks the image first, then the
// element walk stays inside each PT_L4_AUX segment.
#pragma once

#include <cstdint>
#include <span>

#include <tee_uuid.h>

namespace secmgr {

enum class Image_names {
  this_ta,     // the record names the UUID asked for
  another_ta,  // it names another UUID
  no_record,   // no readable ELF image or no record
};

[[nodiscard]] Image_names image_names(std::span<const std::uint8_t> image, const TEE_UUID &uuid);

class Verify_info;
class Verify_services;

// Raises the stored counter of a verified and decrypted image when its
// verification found it newer, and only when its record names the TA
// asked for. 0 (also when nothing was to be raised); a failed raise is
// logged and does not fail the image.
std::uint32_t settle_counter(Verify_info &vi, Verify_services &services);

}  // namespace secmgr
