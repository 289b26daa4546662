// The OP-TEE message argument record as the loader reads it from the
// normal world's shared-memory pool: a 32-byte header followed by
// num_params parameters of 32 bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZorLoader {

// The header; the loader writes only session, ret and ret_origin.
struct Optee_msg_arg {
  std::uint32_t cmd;        // kMsgCmd*; others are refused
  std::uint32_t func;       // invoke: the TA's command id
  std::uint32_t session;    // invoke, close: the session; open: written
  std::uint32_t cancel_id;  // not served
  std::uint32_t pad;
  std::uint32_t ret;         // written: TEE_Result
  std::uint32_t ret_origin;  // written: return origin
  std::uint32_t num_params;  // parameters that follow the header
};
static_assert(sizeof(Optee_msg_arg) == 32);
static_assert(offsetof(Optee_msg_arg, session) == 8);
static_assert(offsetof(Optee_msg_arg, ret) == 20);
static_assert(offsetof(Optee_msg_arg, ret_origin) == 24);
static_assert(offsetof(Optee_msg_arg, num_params) == 28);

// optee_msg_param: a value triple, or for a memory reference the buffer's
// physical address, its size and a reference the loader does not use.
struct Optee_msg_param {
  std::uint64_t attr;  // bits 0-7 type, 0x100 meta, 0x200 refused
  std::uint64_t a;     // value a / buf_ptr
  std::uint64_t b;     // value b / size
  std::uint64_t c;     // value c (login kind of the second meta parameter)
};
static_assert(sizeof(Optee_msg_param) == 32);

enum : std::uint32_t {
  kMsgCmdOpenSession = 0,
  kMsgCmdInvokeCommand = 1,
  kMsgCmdCloseSession = 2,
};

inline constexpr std::uint64_t kMsgAttrMeta = 0x100;
inline constexpr std::uint64_t kMsgAttrRefused = 0x200;  // never accepted
inline constexpr std::uint64_t kMsgAttrMetaValueIn = 0x101;
inline constexpr unsigned kMaxTeeParams = 4;

}  // namespace ZorLoader
