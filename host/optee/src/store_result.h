// Backend results as the storage calls answer them.
#pragma once

#include <cstdint>

#include <utee_backend.h>
#include <utee_types.h>

namespace optee {

// Turns a backend result into the utee code a storage call returns: Exists becomes an access
// conflict, while Unavailable breaks out to the final return, which also catches a value outside
// the enumerators, so no path ends without an answer.
[[nodiscard]] constexpr std::uint32_t to_utee(utee::Store_result r) {
  switch (r) {
    case utee::Store_result::Ok:
      return UTEE_SUCCESS;
    case utee::Store_result::Not_found:
      return UTEE_ERROR_ITEM_NOT_FOUND;
    case utee::Store_result::Exists:
      return UTEE_ERROR_ACCESS_CONFLICT;
    case utee::Store_result::No_space:
      return UTEE_ERROR_STORAGE_NO_SPACE;
    case utee::Store_result::Out_of_memory:
      return UTEE_ERROR_OUT_OF_MEMORY;
    case utee::Store_result::Corrupt:
      return UTEE_ERROR_CORRUPT_OBJECT;
    case utee::Store_result::Unavailable:
      break;
  }
  return UTEE_ERROR_STORAGE_NOT_AVAILABLE;
}

}  // namespace optee
