// The one dispatch shape of the loader's and the TA runtime's servers.
//
// A server's dispatch checks its protocol label where the protocol has
// one, reads the request once with read_request (or only its opcode with
// read_opcode), checks what was received before any handler runs, and
// calls one handler per opcode with typed arguments. The sender's rights
// arrive named as Rights; the protocols that have rights test them with
// has_server_right.
//
// Requests follow the system's convention: a u32 opcode in the first word,
// arguments at natural alignment behind it; an empty message is opcode 0
// and a word a request lacks reads as zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <l4/sys/types.h>
#include <l4/cxx/ipc_stream>

namespace zor {

// The sender's rights on the gate (the label's two low bits: W and S).
using Rights = unsigned long;

// True when the sender holds the gate with the S right (the loader's own
// capabilities).
[[nodiscard]] constexpr bool has_server_right(Rights r) {
  return (r & L4_CAP_FPAGE_S) != 0;
}

// The u32 opcode of the request; 0 for an empty message.
[[nodiscard]] inline std::uint32_t read_opcode(L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  (void)ios.get(op);
  return op;
}

// The request's bytes as received into a zeroed T (what the message lacks
// reads as zero); returns the number of bytes the message carried.
template <typename T>
unsigned long read_request(L4::Ipc::Iostream &ios, T &req) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(static_cast<void *>(&req), 0, sizeof req);
  unsigned long const have = ios.bytes_received();
  unsigned long const n = have < sizeof req ? have : sizeof req;
  if (n) std::memcpy(static_cast<void *>(&req), ios.utcb()->mrs.mr, n);
  return have;
}

}  // namespace zor
