// The program image as a sealed in-memory file: what "rom/l4re" checks is
// exactly what it executes, whatever the dataspace's owner does to the
// dataspace meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "unique_fd.h"

namespace host::l4re {

// Bytes of the largest image taken.
inline constexpr std::uint64_t kMaxImageSize = 256ull << 20;

struct Image_file {
  Unique_fd fd;
  int err = 0;  // errno when fd is invalid
};

// A new memfd (close-on-exec, named `name` for /proc) holding `bytes`,
// sealed against any change.
[[nodiscard]] Image_file make_image_file(const std::string &name, std::span<const std::uint8_t> bytes);

struct Image_check {
  int exit_code = 0;      // 0: an executable for this machine
  const char *text = "";  // what was wrong
};

// Checks the image in `fd` as an ELF executable of this machine: "not an
// ELF binary", "not an 64 bit ELF binary" (in that order), then headers and
// segments inside the file, then loadable segments that hold the entry
// point.
[[nodiscard]] Image_check check_image_file(int fd);

}  // namespace host::l4re
