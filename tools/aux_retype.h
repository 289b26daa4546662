// Post-link step of a TA image: make the section ".l4aux", which holds the
// image's auxiliary elements, visible as a PT_L4_AUX segment.
//
// The linker cannot emit that program-header type, so one PT_NOTE header is
// retyped to cover exactly the section. Notes stay in the file and in their
// sections; the loader, the dynamic linker and the kernel do not need them.
// The PT_NOTE that only repeats what PT_GNU_PROPERTY already names is taken
// first, else the last PT_NOTE.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tee_tools {

inline constexpr const char *kAuxSection = ".l4aux";

struct Retype_result {
  bool ok = false;
  bool changed = false;  // false when a PT_L4_AUX header already covers the section
  std::string message;   // what went wrong, when !ok
};

// Rewrites one program header of the 64-bit little-endian ELF file `image`
// in place. Only the program-header table changes.
[[nodiscard]] Retype_result retype_aux_header(std::span<std::uint8_t> image);

}  // namespace tee_tools
