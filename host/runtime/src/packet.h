// Building request packets and taking reply packets apart (the format is
// host_wire's). Pure functions over byte buffers: no I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include <l4/sys/utcb.h>
#include <wire/wire.h>

namespace host_runtime {

// Largest request without payload: header, all message words and all
// buffer registers.
inline constexpr size_t kMaxRequestBytes =
    sizeof(host_wire::Sys_request) + 8 * (L4_UTCB_GENERIC_DATA_SIZE + L4_UTCB_GENERIC_BUFFERS_SIZE);

// Number of buffer-register words that describe the receive windows in
// `br`, including the 0 word that ends them. A capability window is one
// word, a memory window two. Without an end word within `max` words (or
// with a memory window cut at the end), the count stops before the
// window that does not fit, and an end word is not counted.
[[nodiscard]] unsigned buffer_words(const l4_umword_t *br, unsigned max, bool *terminated) noexcept;

// Message words a tag sends: untyped words plus two per item.
[[nodiscard]] constexpr uint64_t tag_words(l4_msgtag_t t) noexcept {
  return uint64_t(t.words()) + 2 * uint64_t(t.items());
}

// Writes an IPC request (header, the tag's words from the UTCB, and for a
// receive phase the buffer registers, ended by a 0 word unless the windows
// fill all registers) to `out`.
// Returns the bytes written, or -L4_EMSGTOOLONG when the tag asks for more
// message words than a UTCB holds (or `cap` is too small).
[[nodiscard]] long encode_ipc_request(uint8_t *out, size_t cap, uint32_t flags, l4_timeout_t timeout,
                                      l4_cap_idx_t dest, l4_msgtag_t tag, const l4_utcb_t *u) noexcept;

// Writes the header of a non-IPC request (hello, thread_connect, exit,
// log, map_report) with `payload` bytes announced after it.
[[nodiscard]] size_t encode_plain_request(uint8_t *out, host_wire::Sys_op op, uint64_t dest,
                                          uint32_t payload) noexcept;

// A reply packet, checked: every length agrees with the packet's size.
struct Reply_view {
  host_wire::Sys_reply head;
  const uint8_t *words;  // n_words message words (unaligned)
  unsigned n_words;
  const uint8_t *maps;  // head.n_maps Map_insn records (unaligned)
  const uint8_t *payload;
  uint32_t payload_len;
};

// Takes a reply apart. With an error code set, no words are expected
// whatever the tag says. Returns 0, or -L4_EINVAL for a bad magic, a tag
// with more words than a UTCB holds, or lengths that disagree with `len`.
[[nodiscard]] int decode_reply(const uint8_t *buf, size_t len, Reply_view *out) noexcept;

// The i-th mapping record of a checked reply (i < head.n_maps).
[[nodiscard]] host_wire::Map_insn reply_map(const Reply_view &r, unsigned i) noexcept;

// A mapping record is applicable when addresses and sizes are page-aligned,
// nothing overflows, the RAM range lies inside RAM and only R/W/X
// protection bits are set.
[[nodiscard]] bool map_insn_valid(const host_wire::Map_insn &m, uint64_t ram_size) noexcept;

}  // namespace host_runtime
