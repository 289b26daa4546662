// The zor_control protocol: requests to a TA's "tee_server" gate.
//
// A u32 opcode in the first message word, arguments at natural alignment
// behind it; the request label is not examined (clients send 0). The reply
// label is 0 or a negative platform error. A request without any word is
// opcode 0. Arguments a request lacks read as zero.
//
//   0 QUIT          no reply: the serving loop ends
//   1 GET_BUFFER    label 0 and two map items (buffer dataspace, semaphore);
//                   -12 when the buffer can't be made
//   2 PUT_BUFFER    label 0; the TA drops its buffer reference
//   3 OPEN_SESSION  label 0 and a u64 session context @0; -12 without a buffer
//   4 INVOKE_COMMAND  Zor_invoke_request; label 0; -12 without a buffer
//   5 CLOSE_SESSION Zor_close_request; label 0
//   other           -38
// A TA in panic mode answers every opcode but QUIT with -2.
// Open and invoke results travel in the parameter buffer (Zor_param_block).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tee_uuid.h>

namespace zor {

enum Zor_ctrl_op : std::uint32_t {
  ZOR_CTRL_QUIT = 0,
  ZOR_CTRL_GET_BUFFER = 1,
  ZOR_CTRL_PUT_BUFFER = 2,
  ZOR_CTRL_OPEN_SESSION = 3,
  ZOR_CTRL_INVOKE_COMMAND = 4,
  ZOR_CTRL_CLOSE_SESSION = 5,
};

// Reply labels besides 0.
inline constexpr long kCtrlNoBuffer = -12;  // no buffer, or it can't be made
inline constexpr long kCtrlPanic = -2;      // the TA has crashed (panic mode)
inline constexpr long kCtrlUnknownOp = -38;

// Who called an invoke: the record behind `tee_secure_info`.
inline constexpr std::uint32_t kCallerNormalWorld = 0;  // through the loader
inline constexpr std::uint32_t kCallerTa = 1;           // another TA

struct [[gnu::packed]] Tee_secure_info {
  std::uint32_t caller_kind;  // kCaller*
  TEE_UUID uuid;              // caller's UUID (zero from the loader)
};
static_assert(sizeof(Tee_secure_info) == 20);
static_assert(offsetof(Tee_secure_info, uuid) == 4);

struct [[gnu::packed]] Zor_invoke_request {
  std::uint32_t op;  // ZOR_CTRL_INVOKE_COMMAND
  std::uint32_t pad0;
  std::uint64_t context;  // session context from the open
  std::uint32_t command;
  std::uint32_t pad1;
  Tee_secure_info caller;  // at the first 8-byte boundary after the command
};
static_assert(sizeof(Zor_invoke_request) == 44);
static_assert(offsetof(Zor_invoke_request, context) == 8);
static_assert(offsetof(Zor_invoke_request, command) == 16);
static_assert(offsetof(Zor_invoke_request, caller) == 24);
static_assert(offsetof(Zor_invoke_request, caller) + offsetof(Tee_secure_info, uuid) == 28);
inline constexpr unsigned kInvokeRequestWords = 6;  // 44 bytes in 64-bit words
static_assert(kInvokeRequestWords * 8 >= sizeof(Zor_invoke_request) &&
              (kInvokeRequestWords - 1) * 8 < sizeof(Zor_invoke_request));

// Bytes an invoke must carry for its caller record to be read; a shorter
// invoke leaves tee_secure_info all zero.
inline constexpr std::size_t kInvokeWithCaller = sizeof(Zor_invoke_request);

struct [[gnu::packed]] Zor_close_request {
  std::uint32_t op;  // ZOR_CTRL_CLOSE_SESSION
  std::uint32_t pad0;
  std::uint64_t context;
};
static_assert(sizeof(Zor_close_request) == 16);
static_assert(offsetof(Zor_close_request, context) == 8);

}  // namespace zor
