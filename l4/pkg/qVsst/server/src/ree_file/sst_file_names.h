// Client names of encrypted REE files and the REE paths they give.
//
// A name is the client's NUL-terminated string; its REE path is
// "/data/vendor/pyx/" followed by it. Refused (no REE path): a name
// without a NUL in the bytes kept, longer than 238 characters, with a ".."
// component, or reaching the TA image areas (a first component "ta", or
// exactly "<x>/tee"). Names that name the folder itself ("", ".", "./")
// are refused unless the operation allows them (opendir); names ending in
// '/' (no base name) unless the operation names a directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sst {

enum class Name_use {
  file,       // open, rename, unlink, exist: a base name is needed
  directory,  // mkdir, rmdir: a trailing '/' is fine
  listing,    // opendir: the folder itself too
};

// The REE path of `name`, or nothing (after a level-5 line naming `op`).
[[nodiscard]] std::optional<std::string> sst_ree_path(std::span<const char> name, Name_use use,
                                                      const char *op);

// The base name of a REE path: what follows its last '/'.
[[nodiscard]] std::string_view sst_base_name(std::string_view path);

}  // namespace sst
