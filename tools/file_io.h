// Whole-file reads and writes of the image tools; errors come back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tee_tools {

inline constexpr std::size_t kMaxImageSize = 1u << 30;

// Reads the file at `path` (at most kMaxImageSize bytes) into `out`.
// Returns "" or what went wrong.
[[nodiscard]] std::string read_file(const char *path, std::vector<std::uint8_t> &out);

// Overwrites the file at `path` with `bytes` of the same size, keeping its
// inode and mode. Returns "" or what went wrong.
[[nodiscard]] std::string write_file_in_place(const char *path, const std::vector<std::uint8_t> &bytes);

}  // namespace tee_tools
