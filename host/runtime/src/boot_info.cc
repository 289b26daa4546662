/*
 * Unpacks one flat payload (header, strings, padding to 8 bytes, capability records) into separate
 * heap blocks. All sizes are checked before anything is allocated, and the result is filled in
 * only at the end, so a failed parse leaves it zeroed and free_boot_info harmless on it.
 */
#include "boot_info.h"

#include <cstdlib>
#include <cstring>

namespace host_runtime {

using host_wire::Boot_header;

namespace {

// Walks `count` NUL-terminated strings from `at`; returns the offset behind
// the last one, or 0 when one runs past `len`.
size_t skip_strings(const uint8_t *p, size_t at, size_t len, uint32_t count) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    const void *nul = at < len ? memchr(p + at, 0, len - at) : nullptr;
    if (!nul) return 0;
    at = size_t(static_cast<const uint8_t *>(nul) - p) + 1;
  }
  return at;
}

}  // namespace

int parse_boot_info(const uint8_t *p, size_t len, Boot_info *out) noexcept {
  *out = Boot_info{};
  if (len < sizeof(Boot_header)) return -L4_EINVAL;
  Boot_header h;
  // Copied out because the payload pointer need not be aligned for the header.
  memcpy(&h, p, sizeof h);
  if (h.magic != host_wire::kMagic || h.argc > kMaxBootStrings || h.envc > kMaxBootStrings || h.n_caps == 0 ||
      h.n_caps > kMaxBootCaps)
    return -L4_EINVAL;

  const size_t str_begin = sizeof(Boot_header);
  size_t str_end = str_begin;
  // Both counts are capped at 65536, so the sum cannot overflow.
  if (h.argc + h.envc) {
    str_end = skip_strings(p, str_begin, len, h.argc + h.envc);
    if (!str_end) return -L4_EINVAL;
  }
  // Rounds up to 8: strings ending at 45 put the records at 48.
  const size_t caps_at = (str_end + 7) & ~size_t(7);
  const size_t caps_bytes = size_t(h.n_caps) * sizeof(l4re_env_cap_entry_t);
  // The first test keeps the subtraction from wrapping.
  if (caps_at > len || len - caps_at != caps_bytes) return -L4_EINVAL;

  auto *caps = static_cast<l4re_env_cap_entry_t *>(malloc(caps_bytes));
  auto *strings = static_cast<char *>(malloc(str_end - str_begin + 1));
  // The two extra slots hold the nullptr ending each list.
  auto *vec = static_cast<char **>(calloc(size_t(h.argc) + h.envc + 2, sizeof(char *)));
  if (!caps || !strings || !vec) {
    free(caps);
    free(strings);
    free(vec);
    return -L4_ENOMEM;
  }
  memcpy(caps, p + caps_at, caps_bytes);
  if (!is_end_entry(caps[h.n_caps - 1])) {
    free(caps);
    free(strings);
    free(vec);
    return -L4_EINVAL;
  }
  memcpy(strings, p + str_begin, str_end - str_begin);
  strings[str_end - str_begin] = '\0';

  char *s = strings;
  for (uint32_t i = 0; i < h.argc; ++i, s += strlen(s) + 1)
    vec[i] = s;
  vec[h.argc] = nullptr;
  for (uint32_t i = 0; i < h.envc; ++i, s += strlen(s) + 1)
    vec[h.argc + 1 + i] = s;
  vec[h.argc + 1 + h.envc] = nullptr;

  out->head = h;
  out->strings = strings;
  out->argv = vec;
  // Points into the same block as argv, so only argv is freed.
  out->envp = vec + h.argc + 1;
  out->caps = caps;
  return 0;
}

void free_boot_info(Boot_info *b) noexcept {
  free(b->caps);
  free(b->strings);
  free(b->argv);
  *b = Boot_info{};
}

}  // namespace host_runtime
