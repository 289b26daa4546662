/*
 * Flattens requests into packet bytes and checks replies before pointers into them are handed out.
 * A request is a fixed header, then 8-byte message words, then buffer-register words. decode_reply
 * fills a Reply_view that borrows the caller's buffer, so the view lasts only as long as those
 * bytes, and reply_map copies single records out of it. decode_reply checks lengths, not what a
 * mapping record says; map_insn_valid is a separate step.
 */
#include "packet.h"

#include <sys/mman.h>
#include <cstring>

namespace host_runtime {

using host_wire::Map_insn;
using host_wire::Sys_op;
using host_wire::Sys_reply;
using host_wire::Sys_request;

static_assert(sizeof(l4_msgtag_t) == 16, "the tag is two words on the wire");
// The structs are copied whole to and from packets, so their field offsets are the format.
static_assert(offsetof(Sys_request, tag) == 24);
static_assert(offsetof(Sys_reply, tag) == 16);

unsigned buffer_words(const l4_umword_t *br, unsigned max, bool *terminated) noexcept {
  unsigned i = 0;
  *terminated = false;
  while (i < max) {
    l4_umword_t w = br[i];
    if (w == 0) {
      *terminated = true;
      return i + 1;
    }
    if ((w & L4_RCV_ITEM_SINGLE_CAP) == L4_RCV_ITEM_SINGLE_CAP) {
      i += 1;
    } else {
      // With max 5 and memory windows only, the third would start at word 4 and need word 5, so
      // the count stays 4 and the encoder has room to append the end word.
      if (i + 2 > max) break;  // a memory window cut by the end of the registers
      i += 2;
    }
  }
  return i;
}

long encode_ipc_request(uint8_t *out, size_t cap, uint32_t flags, l4_timeout_t timeout, l4_cap_idx_t dest,
                        l4_msgtag_t tag, const l4_utcb_t *u) noexcept {
  const bool sends = (flags & host_wire::ipc_send) != 0;
  const uint64_t words = sends ? tag_words(tag) : 0;
  if (words > L4_UTCB_GENERIC_DATA_SIZE) return -L4_EMSGTOOLONG;

  unsigned n_br = 0;
  bool terminated = true;
  if (flags & host_wire::ipc_recv) n_br = buffer_words(u->brs.br, L4_UTCB_GENERIC_BUFFERS_SIZE, &terminated);
  // Registers full of windows need no end word: the count bounds them.
  const bool add_end = !terminated && n_br < L4_UTCB_GENERIC_BUFFERS_SIZE;
  const uint64_t total = sizeof(Sys_request) + 8 * (words + n_br + (add_end ? 1 : 0));
  if (total > cap) return -L4_EMSGTOOLONG;

  Sys_request h{};
  h.magic = host_wire::kMagic;
  h.op = uint32_t(Sys_op::ipc);
  h.flags = flags;
  h.timeout = timeout.raw;
  h.dest = dest;
  // Without a send phase no words follow, so the header must not announce any.
  h.tag = sends ? tag : l4_msgtag(0, 0, 0, 0);
  h.n_br = n_br + (add_end ? 1 : 0);
  h.payload = 0;
  uint8_t *p = out;
  memcpy(p, &h, sizeof h);
  p += sizeof h;
  memcpy(p, u->mrs.mr, 8 * words);
  p += 8 * words;
  memcpy(p, u->brs.br, 8 * size_t(n_br));
  p += 8 * size_t(n_br);
  if (add_end) {
    memset(p, 0, 8);
    p += 8;
  }
  return long(p - out);
}

size_t encode_plain_request(uint8_t *out, Sys_op op, uint64_t dest, uint32_t payload) noexcept {
  Sys_request h{};
  h.magic = host_wire::kMagic;
  h.op = uint32_t(op);
  h.dest = dest;
  h.tag = l4_msgtag(0, 0, 0, 0);
  h.payload = payload;
  memcpy(out, &h, sizeof h);
  return sizeof h;
}

int decode_reply(const uint8_t *buf, size_t len, Reply_view *out) noexcept {
  if (len < sizeof(Sys_reply)) return -L4_EINVAL;
  Sys_reply h;
  memcpy(&h, buf, sizeof h);
  if (h.magic != host_wire::kMagic) return -L4_EINVAL;
  uint64_t words = 0;
  if (h.error == 0) {
    words = tag_words(h.tag);
    if (words > L4_UTCB_GENERIC_DATA_SIZE) return -L4_EINVAL;
  }
  // Every term is below 2^40: no overflow in 64 bits.
  const uint64_t want = sizeof(Sys_reply) + 8 * words + uint64_t(sizeof(Map_insn)) * h.n_maps + h.payload;
  if (want != len) return -L4_EINVAL;
  // Written only after every check has passed: on failure *out keeps its old contents, which
  // sys_plain relies on.
  out->head = h;
  out->words = buf + sizeof(Sys_reply);
  out->n_words = unsigned(words);
  out->maps = out->words + 8 * words;
  out->payload = out->maps + sizeof(Map_insn) * size_t(h.n_maps);
  out->payload_len = h.payload;
  return 0;
}

Map_insn reply_map(const Reply_view &r, unsigned i) noexcept {
  Map_insn m;
  memcpy(&m, r.maps + sizeof(Map_insn) * size_t(i), sizeof m);
  return m;
}

bool map_insn_valid(const Map_insn &m, uint64_t ram_size) noexcept {
  constexpr uint64_t page = 4096;
  if (m.size == 0 || (m.size & (page - 1)) || (m.vaddr & (page - 1))) return false;
  // Must precede the upper-bound test, which a wrapped, small sum would pass.
  if (m.vaddr + m.size < m.vaddr) return false;
  if (m.vaddr + m.size > (1ULL << 47)) return false;  // user half of the address space
  if (m.flags & 1) return true;                       // an unmap needs no RAM range
  // Subtracting avoids overflow, and testing the offset first keeps the difference from wrapping.
  // With ram_size 0x10000 and offset 0xf000, 0x1000 bytes remain, so a size of 0x2000 is refused.
  if ((m.ram_offset & (page - 1)) || m.ram_offset > ram_size || m.size > ram_size - m.ram_offset)
    return false;
  if (m.prot & ~uint32_t(PROT_READ | PROT_WRITE | PROT_EXEC)) return false;
  return true;
}

}  // namespace host_runtime
