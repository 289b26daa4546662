// The messages between client programs and the machine's TEE socket
// (a Unix SOCK_SEQPACKET socket): one request per packet, one reply per
// packet, matched by the request id. Several requests of one connection may
// be outstanding at once; replies come in any order.
//
//   request: Header, then the op's body, then the bytes of the input
//            memory references (types mem_in, mem_inout) in parameter order
//   reply:   Header (op | kReplyBit, the request's id), Reply_body, then the
//            bytes of the output memory references in parameter order
//
// Every Param says how many data bytes follow for it (data); the data area
// must hold exactly their sum. Host byte order (little-endian); the socket
// never leaves the machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tee_socket {

static_assert(std::endian::native == std::endian::little, "the socket messages are little-endian");

inline constexpr uint32_t kMagic = 0x6B735354;  // "TSsk"
inline constexpr uint16_t kVersion = 1;
// Largest packet either side sends or accepts. Below the default socket
// send buffer, so no socket option is needed to carry it.
inline constexpr size_t kMaxMessage = 192 * 1024;
inline constexpr unsigned kParams = 4;

enum class Op : uint16_t {
  open_session = 1,
  invoke = 2,
  close_session = 3,
};
inline constexpr uint16_t kReplyBit = 0x8000;
// A reply with this id (no request has it) is the server's refusal of the
// connection: it comes first and alone, op open_session, the reason in its
// result (TEEC_ERROR_BUSY: a connection limit), origin TEEC_ORIGIN_COMMS;
// then the server closes the connection.
inline constexpr uint64_t kRefusalId = 0;

struct Header {
  uint32_t magic;     // kMagic
  uint16_t version;   // kVersion
  uint16_t op;        // Op; with kReplyBit in a reply
  uint64_t id;        // chosen by the client, echoed in the reply
  uint32_t length;    // bytes of the whole packet, header included
  uint32_t reserved;  // zero
};
static_assert(sizeof(Header) == 24);
static_assert(offsetof(Header, op) == 6);
static_assert(offsetof(Header, id) == 8);
static_assert(offsetof(Header, length) == 16);

// Parameter kinds (not the client API's numbers: those are translated on
// the client side, registered memory included).
enum class Param_kind : uint32_t {
  none = 0,
  value_in = 1,
  value_out = 2,
  value_inout = 3,
  mem_in = 4,
  mem_out = 5,
  mem_inout = 6,
};
inline constexpr uint32_t kLastKind = 6;

struct Param {
  uint32_t kind;  // Param_kind
  uint32_t a;     // values
  uint32_t b;
  uint32_t data;  // bytes of this parameter in the data area
  uint64_t size;  // memory: request: bytes offered; reply: bytes the TEE reported
};
static_assert(sizeof(Param) == 24);
static_assert(offsetof(Param, data) == 12);
static_assert(offsetof(Param, size) == 16);

struct Open_body {
  uint8_t uuid[16];  // the TA's UUID, RFC 4122 octet order
  uint32_t login;    // client API login method
  uint32_t group;    // group logins: the group id; otherwise zero
  Param params[kParams];
};
static_assert(sizeof(Open_body) == 120);
static_assert(offsetof(Open_body, login) == 16);
static_assert(offsetof(Open_body, params) == 24);

struct Invoke_body {
  uint32_t session;
  uint32_t func;  // the TA's command id
  Param params[kParams];
};
static_assert(sizeof(Invoke_body) == 104);
static_assert(offsetof(Invoke_body, params) == 8);

struct Close_body {
  uint32_t session;
  uint32_t reserved;  // zero
};
static_assert(sizeof(Close_body) == 8);

struct Reply_body {
  uint32_t result;    // client API result
  uint32_t origin;    // client API return origin (1..4)
  uint32_t session;   // open: the new session (0 unless result is success)
  uint32_t reserved;  // zero
  Param params[kParams];
};
static_assert(sizeof(Reply_body) == 112);
static_assert(offsetof(Reply_body, params) == 16);

}  // namespace tee_socket
