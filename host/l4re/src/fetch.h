// Fetching the program by name: the namespace query through the initial
// capability the name starts with, then the image dataspace's bytes into
// a sealed in-memory file (image_file.h).
#pragma once

#include <string>

#include "image_file.h"
#include "program_name.h"

namespace host::l4re {

struct Fetched {
  int exit_code = 0;  // 0, or the Exit_code of the failure (already reported)
  Unique_fd fd;       // the image file on success
};

// `full` is the name as given, for the reports.
[[nodiscard]] Fetched fetch_program(const std::string &full, const Program_name &name);

}  // namespace host::l4re
