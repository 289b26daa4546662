// The object store and REE clock beneath liboptee's utee calls.
//
// liboptee knows nothing of the system it runs in: a TA's persistent
// objects, its persistent time and the normal world's clock reach it
// through this interface, which the library that knows the system supplies
// at link time by defining utee::backend(). One backend serves one TA
// process; every name it sees belongs to that TA's own storage.
//
// Names are chosen by liboptee: at most 160 characters of [0-9a-z_], never a
// path. A backend stores each name as one file whose contents it keeps
// confidential and whole: a read gives back exactly what the last write
// stored, or Corrupt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace utee {

enum class Store_result {
  Ok,
  Not_found,      // no file of that name
  Exists,         // rename: the new name is taken
  No_space,       // the store is full
  Out_of_memory,  // a buffer could not be had
  Corrupt,        // the file is there but its contents fail their check
  Unavailable,    // the store cannot be reached
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The whole file into `out`.
  [[nodiscard]] virtual Store_result read(std::string_view name, std::vector<std::uint8_t> &out) = 0;
  // Creates or replaces the file with `data`. After a failure the file holds
  // its old contents or, where the store cannot promise that, is Corrupt.
  [[nodiscard]] virtual Store_result write(std::string_view name, std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual Store_result remove(std::string_view name) = 0;
  // Exists when `to` is there already; `from` then stays as it was.
  [[nodiscard]] virtual Store_result rename(std::string_view from, std::string_view to) = 0;
  // Every name that starts with `prefix`, in no particular order.
  [[nodiscard]] virtual Store_result list(std::string_view prefix, std::vector<std::string> &names) = 0;

  // The normal world's wall clock, milliseconds since 1970.
  [[nodiscard]] virtual Store_result ree_time_ms(std::uint64_t &ms) = 0;
};

// Supplied by the program (the GlobalPlatform library in a TA, a test
// backend in tests): the backend of this process, alive to its end.
Backend &backend();

}  // namespace utee
