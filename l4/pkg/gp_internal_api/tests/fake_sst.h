// A storage client library in memory for the object store's unit tests:
// the sst_vfs_* functions with the storage server's rules (a file made by
// another client is neither opened, renamed, replaced nor removed, and not
// listed), directories, and failures to order. Also the REE clock and the
// TA's UUID the store takes from the system.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake_sst {

struct File {
  std::vector<std::uint8_t> data;
  bool own = true;  // made with the calling client's key
};

struct State {
  std::map<std::string, File> files;  // by full name
  std::set<std::string> dirs;
  std::vector<std::string> calls;  // "open <name>", "rename <a> <b>", ...

  bool down = false;                 // every call fails as an IPC failure would
  bool mkdir_fails = false;          // mkdir refuses everything
  bool readdir_fails = false;        // readdir answers an error
  std::optional<int> open_result;    // open answers this instead
  std::optional<std::size_t> space;  // a write stores at most this many bytes more
};

// The state, reset by reset().
State &state();
void reset();

inline constexpr int kIpcFailure = -2005;  // what the library gives when the server does not answer
inline constexpr std::int64_t kFirstDirHandle = 0x100000001;  // wider than 32 bits

}  // namespace fake_sst
