// Building and checking the TEE socket's packets (wire.h).
//
// Decoders read a packet that the other side fully controls: every field is
// copied out once, every length is checked against the packet before any
// byte of the data area is used, and the views they return point into the
// packet (which must outlive them).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tee_socket/wire.h"

namespace tee_socket {

enum class Wire_error {
  none,
  short_packet,  // shorter than its header or body
  bad_magic,
  bad_version,
  bad_length,  // the header's length differs from the packet's
  bad_op,
  bad_reserved,  // a reserved field is not zero
  bad_kind,      // unknown parameter kind, or fields that the kind does not use are set
  bad_data,      // data counts that do not match the kinds, the sizes or the data area
  too_big,       // more data than a packet can carry
  bad_login,     // unknown login method, or a group with a login that takes none
  bad_origin,    // a reply's origin outside 1..4
};

[[nodiscard]] const char *to_string(Wire_error e);

// Data bytes one packet can carry besides its header and body.
inline constexpr size_t kMaxRequestData = kMaxMessage - sizeof(Header) - sizeof(Open_body);
inline constexpr size_t kMaxReplyData = kMaxMessage - sizeof(Header) - sizeof(Reply_body);

struct Param_view {
  Param_kind kind = Param_kind::none;
  uint32_t a = 0;
  uint32_t b = 0;
  uint64_t size = 0;                // memory: offered (request) or reported (reply)
  std::span<const uint8_t> data{};  // request: input bytes; reply: output bytes
};

[[nodiscard]] constexpr bool is_memory(Param_kind k) {
  return k == Param_kind::mem_in || k == Param_kind::mem_out || k == Param_kind::mem_inout;
}
[[nodiscard]] constexpr bool is_value(Param_kind k) {
  return k == Param_kind::value_in || k == Param_kind::value_out || k == Param_kind::value_inout;
}
[[nodiscard]] constexpr bool carries_input(Param_kind k) {
  return k == Param_kind::mem_in || k == Param_kind::mem_inout;
}
[[nodiscard]] constexpr bool carries_output(Param_kind k) {
  return k == Param_kind::mem_out || k == Param_kind::mem_inout;
}

struct Request {
  Op op = Op::invoke;
  uint64_t id = 0;
  std::array<uint8_t, 16> uuid{};            // open
  uint32_t login = 0;                        // open
  uint32_t group = 0;                        // open, group logins
  uint32_t session = 0;                      // invoke, close
  uint32_t func = 0;                         // invoke
  std::array<Param_view, kParams> params{};  // open, invoke
};

struct Reply {
  Op op = Op::invoke;
  uint64_t id = 0;
  uint32_t result = 0;
  uint32_t origin = 0;
  uint32_t session = 0;
  std::array<Param_view, kParams> params{};
};

// The header of a packet, checked on its own (magic, version, length):
// lets a server answer a request whose body it refuses.
[[nodiscard]] Wire_error read_header(std::span<const uint8_t> packet, Header &out);

// Requests: a memory parameter's size is what the client offers; inputs
// carry exactly that many bytes, outputs none. The outputs offered must fit
// into one reply (kMaxReplyData) and every size into 32 bits.
[[nodiscard]] Wire_error encode_request(const Request &r, std::vector<uint8_t> &out);
[[nodiscard]] Wire_error decode_request(std::span<const uint8_t> packet, Request &out);

// Replies: an output's data is at most its reported size; values and
// inputs carry none.
[[nodiscard]] Wire_error encode_reply(const Reply &r, std::vector<uint8_t> &out);
[[nodiscard]] Wire_error decode_reply(std::span<const uint8_t> packet, Reply &out);

}  // namespace tee_socket
