// REE paths resolved below the root directory.
//
// An REE path ("/data/vendor/pyx/x", or relative to "/") is split into
// components; a ".." component is refused, so are symbolic links that
// lead out of the root or are absolute. Resolution uses
// openat2(RESOLVE_BENEATH) on the root descriptor, or, where that is
// missing (or asked for), a walk of the components with O_NOFOLLOW that
// refuses every symbolic link. Refusals answer -EACCES and are reported
// to the refusal callback.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace ree_agent {

class Sandbox {
 public:
  using Refusal = std::function<void(std::string_view path, std::string_view why)>;

  // Opens the root (which must exist). 0 or a negative errno.
  [[nodiscard]] int init(const std::filesystem::path &root, bool component_walk, Refusal on_refusal);

  // open(2) of an REE path with host flags (O_CLOEXEC is added).
  [[nodiscard]] int open(std::string_view path, int flags, mode_t mode, Unique_fd &out) const;
  // The directory holding the path's last component, opened O_PATH, and
  // that component; `name` is empty for the root itself.
  [[nodiscard]] int open_parent(std::string_view path, Unique_fd &dir, std::string &name) const;
  // mkdir -p of an REE path.
  [[nodiscard]] int make_dirs(std::string_view path, mode_t mode) const;

  [[nodiscard]] bool uses_openat2() const { return !walk_; }

 private:
  [[nodiscard]] int split(std::string_view path, std::vector<std::string_view> &parts) const;
  [[nodiscard]] int resolve(std::string_view path, const std::vector<std::string_view> &parts, size_t count,
                            int flags, mode_t mode, Unique_fd &out) const;
  [[nodiscard]] int resolve_walk(std::string_view path, const std::vector<std::string_view> &parts,
                                 size_t count, int flags, mode_t mode, Unique_fd &out) const;
  [[nodiscard]] int refuse(std::string_view path, std::string_view why) const;

  Unique_fd root_;
  bool walk_ = false;
  Refusal refusal_;
};

}  // namespace ree_agent
