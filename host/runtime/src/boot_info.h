// The boot information of the hello reply, parsed and copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include <l4/re/env.h>
#include <wire/wire.h>

namespace host_runtime {

struct Boot_info {
  host_wire::Boot_header head;
  char *strings;               // copy of the argument and environment strings
  char **argv;                 // head.argc entries, then nullptr
  char **envp;                 // head.envc entries, then nullptr
  l4re_env_cap_entry_t *caps;  // head.n_caps entries, the last the end entry
};

inline constexpr uint32_t kMaxBootStrings = 1u << 16;
inline constexpr uint32_t kMaxBootCaps = 1u << 16;

// True for the entry that ends an initial-capability list.
[[nodiscard]] constexpr bool is_end_entry(const l4re_env_cap_entry_t &e) noexcept {
  return e.cap == L4_INVALID_CAP && e.flags == ~0UL;
}

// Checks the payload (magic, counts, every string terminated inside it,
// padding, the capability records filling the rest exactly and ending
// with the end entry) and copies it into `out` (malloc'ed; free with
// free_boot_info). Returns 0, -L4_EINVAL or -L4_ENOMEM.
[[nodiscard]] int parse_boot_info(const uint8_t *p, size_t len, Boot_info *out) noexcept;
void free_boot_info(Boot_info *b) noexcept;

}  // namespace host_runtime
