// One line of the kernel's list of a process's mappings (/proc/<pid>/maps:
// "start-end perms offset dev inode path", addresses in hex), as the own
// region map's page query reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host::rm {

struct Maps_line {
  uint64_t start = 0, end = 0;  // [start, end)
  bool read = false, write = false, exec = false;
};

// The line's range and rights; nullopt for a line that is not one.
[[nodiscard]] std::optional<Maps_line> parse_maps_line(std::string_view line) noexcept;

}  // namespace host::rm
