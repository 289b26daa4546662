// Where the program of a task is found.
#pragma once

#include <string>

namespace host::boot {

struct Program_lookup {
  bool found = false;
  std::string path;  // the path looked at (empty when none could be formed)
  std::string why;   // when not found: what was wrong
};

// An absolute `program` is used as it stands; a relative one is looked up
// below `boot_dir`. Found means: a regular file that this process may
// execute.
[[nodiscard]] Program_lookup resolve_program(const std::string &boot_dir, const std::string &program);

}  // namespace host::boot
