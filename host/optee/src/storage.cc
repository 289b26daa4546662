#include "storage.h"

namespace optee {

std::uint32_t persistent_info(const Object &, utee_object_info &) {
  return UTEE_ERROR_STORAGE_NOT_AVAILABLE;
}
std::uint32_t persistent_restrict_usage(Object &, std::uint32_t) {
  return UTEE_ERROR_STORAGE_NOT_AVAILABLE;
}
void persistent_close(Object &) {}

}  // namespace optee
