// Memory functions: the access-rights check, moves, compares, fills and
// the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <tee_internal_api.h>
#include <utee_syscalls.h>

extern "C" {

TEE_Result TEE_CheckMemoryAccessRights(uint32_t accessFlags, void *buffer, uint32_t size) {
  // A range that runs past the end of the address space (ending exactly at
  // the top is allowed).
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  if (size != 0 && start + (size - 1) < start) return TEE_ERROR_ACCESS_DENIED;
  // The range must also be mapped with the rights asked for.
  if (utee_check_access_rights(accessFlags, buffer, size) != TEE_SUCCESS) return TEE_ERROR_ACCESS_DENIED;
  return TEE_SUCCESS;
}

void *TEE_MemMove(void *dest, const void *src, uint32_t size) {
  return std::memmove(dest, src, size);
}

int32_t TEE_MemCompare(const void *buffer1, const void *buffer2, uint32_t size) {
  return consttime_memcmp(buffer1, buffer2, size);
}

void *TEE_MemFill(void *buffer, uint32_t x, uint32_t size) {
  return std::memset(buffer, int(x), size);
}

void *TEE_Malloc(uint32_t size, uint32_t hint) {
  if (hint == TEE_MALLOC_FILL_ZERO) return std::calloc(1, size);
  if (hint == TEE_MALLOC_NO_FILL) return std::malloc(size);
  return nullptr;
}

void *TEE_Realloc(void *buffer, uint32_t newSize) {
  if (buffer == nullptr) return TEE_Malloc(newSize, TEE_MALLOC_FILL_ZERO);
  return std::realloc(buffer, newSize);
}

void TEE_Free(void *buffer) {
  std::free(buffer);
}

}  // extern "C"
