// What the file operations share: the header check of a REE file and the
// positions of an open one.
#pragma once

#include <cstdint>
#include <string>

#include "client.h"

namespace sst {

inline constexpr int kReeENOENT = 2;
inline constexpr int kReeEEXIST = 17;

enum class Header_state {
  own,      // the header authenticates under the client's key and names the file
  missing,  // the REE says ENOENT
  foreign,  // readable, but not this client's file of this name
  failed,   // the REE or the cipher failed
};

// Reads the 48-byte header of the REE file at `path` and checks magic,
// version and the hash of the path's base name under the client's header
// key; `nonce` receives the file's nonce when it is the client's own.
[[nodiscard]] Header_state sst_check_header(const sst_storage_client &c, const std::string &path,
                                            uint8_t nonce[8]);

// Data position and size of an open file (REE position / size - 48), or -1.
[[nodiscard]] int64_t interior_f_tell(int32_t fd);
[[nodiscard]] int64_t interior_f_size(int32_t fd);
// Seeks the REE file to data position pos: pos, or -1.
[[nodiscard]] int64_t sst_seek_data(int32_t fd, int64_t pos);
// Writes count encrypted copies of `fill` at the current position p:
// count, or -1 (also for a short REE write).
[[nodiscard]] int64_t interior_f_write(const sst_storage_client &c, int32_t fd, const uint8_t nonce[8],
                                       uint8_t fill, uint64_t count);

}  // namespace sst
