// The OP-TEE message argument record as the normal world writes it into the
// shared-memory pool and the secure side's loader reads it back.
// Little-endian; the record and each buffer start on an 8-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ree_driver::optee {

struct Msg_arg {
  uint32_t cmd;        // kCmdOpenSession, kCmdInvoke, kCmdCloseSession
  uint32_t func;       // invoke: the TA's command id
  uint32_t session;    // invoke/close: session id; open: written with the new id
  uint32_t cancel_id;  // not used
  uint32_t pad;
  uint32_t ret;         // written: the TEE result
  uint32_t ret_origin;  // written: where the result comes from
  uint32_t num_params;  // Msg_param records that follow
};
static_assert(sizeof(Msg_arg) == 32);
static_assert(offsetof(Msg_arg, session) == 8);
static_assert(offsetof(Msg_arg, ret) == 20);
static_assert(offsetof(Msg_arg, ret_origin) == 24);
static_assert(offsetof(Msg_arg, num_params) == 28);

struct Msg_param {
  uint64_t attr;  // bits 0-7 type, bit 8 meta
  uint64_t a;     // value a, or a buffer's physical address
  uint64_t b;     // value b, or a buffer's size in bytes
  uint64_t c;     // value c, or a shared-memory reference (unused)
};
static_assert(sizeof(Msg_param) == 32);
static_assert(offsetof(Msg_param, a) == 8);
static_assert(offsetof(Msg_param, b) == 16);

inline constexpr uint32_t kCmdOpenSession = 0;
inline constexpr uint32_t kCmdInvoke = 1;
inline constexpr uint32_t kCmdCloseSession = 2;

inline constexpr uint64_t kAttrNone = 0;
inline constexpr uint64_t kAttrValueInput = 1;
inline constexpr uint64_t kAttrValueOutput = 2;
inline constexpr uint64_t kAttrValueInout = 3;
inline constexpr uint64_t kAttrTmemInput = 9;
inline constexpr uint64_t kAttrTmemOutput = 10;
inline constexpr uint64_t kAttrTmemInout = 11;
inline constexpr uint64_t kAttrTypeMask = 0xff;
inline constexpr uint64_t kAttrMeta = 0x100;

// Open session: parameter 0 carries the TA's UUID, parameter 1 the login,
// both with this attribute. The UUID's 16 octets (RFC 4122 order) lie in
// memory order over a and b; the login kind is the low 32 bits of c of
// parameter 1, the client's UUID its a and b.
inline constexpr uint64_t kAttrMetaValueInput = kAttrMeta | kAttrValueInput;
inline constexpr unsigned kMetaParams = 2;
inline constexpr unsigned kMaxParams = 4;  // ordinary parameters

// Return origins.
inline constexpr uint32_t kOriginApi = 1;
inline constexpr uint32_t kOriginComms = 2;
inline constexpr uint32_t kOriginTee = 3;
inline constexpr uint32_t kOriginTrustedApp = 4;

inline constexpr size_t record_size(uint32_t num_params) {
  return sizeof(Msg_arg) + sizeof(Msg_param) * size_t{num_params};
}

}  // namespace ree_driver::optee
