// The open files and directory handles of one file client, kept in its
// client record from registration to unregistration.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvsst {

// One open file.
struct sst_file_entry {
  int32_t fd = -1;     // the REE file descriptor, the client's handle
  uint32_t flags = 0;  // the open flags less O_TRUNC (and O_EXCL)
  uint8_t nonce[8]{};  // the file's nonce, from its verified header
};

class Sst_file_table {
 public:
  Sst_file_table() = default;
  Sst_file_table(const Sst_file_table &) = delete;
  Sst_file_table &operator=(const Sst_file_table &) = delete;

  // Ordered by REE descriptor.
  std::map<int32_t, sst_file_entry> files;
  // The directory handles this client's opendir returned, with the REE
  // path of each directory (its records are checked against the client's
  // key by readdir). Handles of other clients are refused.
  std::map<uint64_t, std::string> dirs;
};

}  // namespace qvsst
