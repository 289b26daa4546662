// The calls of the gateway's client-API relay (command 67) to the loader:
// its client gate, which the gateway finds as "zor_loader" (the loader
// registers it as "tee_server_s"), and the gate of one request handler.
// Label 0, a u32 opcode in the first word; the loader answers label 0.
//
//   Op_register_pool  to the client gate: u64 physical address @8, u32 size
//                     @16 of the normal world's shared-memory pool
//   Op_get_handler    to the client gate, with one capability receive
//                     slot: the gate of a request handler that is not busy
//   Op_run_request    to a handler's gate: u64 physical address @8 of the
//                     OP-TEE message, u32 @16 passed on; answered when the
//                     request has been carried out
#pragma once

#include <cstdint>

namespace qvgate::clientapi {

inline constexpr char kLoaderGate[] = "zor_loader";

enum Op : uint32_t {
  Op_run_request = 0,
  Op_register_pool = 2,
  Op_get_handler = 3,
};

}  // namespace qvgate::clientapi
