// How the certificate store reads the files of the boot ROM: the whole file
// into a fresh buffer of the platform, then its bytes made visible. The
// platform layer reads through the "rom" name space into a dataspace; tests
// serve bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace secmgr {

struct Rom_image {
  const std::uint8_t *data = nullptr;  // valid once mapped
  std::size_t size = 0;
  std::shared_ptr<void> owner;  // the dataspace and its region; released with the image
};

class Rom_files {
 public:
  virtual ~Rom_files() = default;
  // Reads the file `path` into a new buffer: 0, or the reader's non-zero
  // result (1 empty path, 3 not opened, -1 otherwise).
  [[nodiscard]] virtual int read(const char *path, Rom_image &out) = 0;
  // Makes the bytes of `img` visible (data and size): 0, or the attach's
  // negative result.
  [[nodiscard]] virtual int map(Rom_image &img) = 0;
};

}  // namespace secmgr
