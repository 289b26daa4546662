// The driver command protocol: how clients reach a secure driver.
//
// Every request is a TA invoke (and a TA session's open) with paramTypes
// kDrvParamTypes: parameter 0 a memory-reference input, parameter 1 a
// value output whose `a` receives the driver's own status (0, the value a
// callback or mapping call failed with, or 0xFFFFFFFF).
//
// The normal world invokes the driver through the loader with session
// context 0 (the loader opens no session on a driver): driver id, DCI
// buffer, REE notices. A TA opens a session with its own TEE_UUID as the
// 16 bytes of parameter 0 and then uses open, ioctl and close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drv {

// Parameter 0 memory reference input (5), parameter 1 value output (2).
inline constexpr std::uint32_t kDrvParamTypes = 0x25;

enum Drv_cmd : std::uint32_t {
  DRV_CMD_GET_DRIVER_ID = 0,  // value.a = the image's configuration ta_id
  DRV_CMD_REGISTER_DCI = 1,   // Drv_param: physical address @8, size @16
  DRV_CMD_FREE_DCI = 2,       // Drv_param: physical address @8
  DRV_CMD_REE_NOTICE = 3,     // Drv_param: command @16 for the ree_command callback
  DRV_CMD_OPEN = 4,           // Drv_param: argument @8 for open_session
  DRV_CMD_IOCTL = 5,          // Drv_param: argument @8, command @16 for invoke_command
  DRV_CMD_CLOSE = 6,          // close_session
};

// The first invoke parameter: exactly 24 bytes, little-endian.
struct [[gnu::packed]] Drv_param {
  std::uint64_t unused;       // not read
  std::uint64_t addr_or_arg;  // DCI physical address (1, 2); argument (4, 5)
  std::uint32_t size_or_cmd;  // DCI size in bytes (1); command (3, 5)
  std::uint32_t pad;
};
static_assert(sizeof(Drv_param) == 24);
static_assert(offsetof(Drv_param, addr_or_arg) == 8);
static_assert(offsetof(Drv_param, size_or_cmd) == 16);

// The open's parameter 0: the client TA's TEE_UUID.
inline constexpr std::uint32_t kOpenParamSize = 16;

// GlobalPlatform results the driver protocol answers besides those of
// tee_ta_types.h.
inline constexpr std::uint32_t kTeeErrorBadState = 0xFFFF0007;        // TEE_ERROR_BAD_STATE
inline constexpr std::uint32_t kTeeErrorNotImplemented = 0xFFFF0009;  // TEE_ERROR_NOT_IMPLEMENTED

// The status in value.a when the framework itself refused.
inline constexpr std::uint32_t kStatusRefused = 0xFFFFFFFFu;

}  // namespace drv
