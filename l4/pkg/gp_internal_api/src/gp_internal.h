// Helpers shared by the library's files: handles as the platform's calls
// take them, and the panic on misuse.
#pragma once

#include <cstdint>

#include <tee_internal_api.h>
#include <utee_syscalls.h>

namespace gp {

// Ends the TA with `code` when `bad` holds.
inline void panic_if(bool bad, TEE_Result code = TEE_ERROR_BAD_PARAMETERS) {
  if (bad) TEE_Panic(code);
}

// True when `r` is one of `allowed`.
template <typename... R>
[[nodiscard]] constexpr bool one_of(TEE_Result r, R... allowed) {
  return ((r == TEE_Result(allowed)) || ...);
}

// A result that the function may return comes back; any other ends the TA.
template <typename... R>
TEE_Result pass_or_panic(TEE_Result r, R... allowed) {
  if (!one_of(r, TEE_SUCCESS, allowed...)) TEE_Panic(r);
  return r;
}

// The platform's handles are 32-bit; a TA handle that is not one of them
// (its upper bits set) ends the TA instead of naming another object.
template <typename H>
[[nodiscard]] utee_handle to_utee(H h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  panic_if(v > 0xFFFFFFFFu);
  return utee_handle(v);
}
template <typename H>
[[nodiscard]] H from_utee(utee_handle h) {
  return reinterpret_cast<H>(std::uintptr_t(h));
}

}  // namespace gp
