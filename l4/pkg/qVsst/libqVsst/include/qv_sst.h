// libqVsst: client functions of the secure storage server.
//
// Every function looks its capability up by name among the calling task's
// initial capabilities at each call and keeps no state between calls.
//
// Registration, capability "sst_register", protocol 69:
//   op 0 register:   u32 op @0, TEE_UUID @4, u64 client_kind @24,
//                    u64 RPMB size @32 (5 words), one map item: the
//                    client's service gate; one receive window: the slot
//                    for the per-client storage gate.
//   op 1 unregister: u32 op @0, TEE_UUID @4, u64 client_kind @24 (4 words).
// The reply label is the server's result (0 or negative).
#pragma once

#include <cstdint>

#include <tee_uuid.h>
#include <l4/sys/capability>

namespace sst {

enum Client_kind : std::uint64_t {
  Client_rpmb = 0,  // per-client gate "sst_rpmb"
  Client_file = 1,  // per-client gate "sst_vfs"
};

inline constexpr long kProtoSstManager = 69;
inline constexpr std::uint32_t kOpRegister = 0;
inline constexpr std::uint32_t kOpUnregister = 1;

}  // namespace sst

// Registers `uuid` as a storage client of `client_kind` (RPMB clients ask
// for `size` bytes). `service` is the client's "ta_service" gate, handed to
// the server; the per-client gate arrives in `slot`.
// 0 registered; -1 no "sst_register"; -2 `slot` invalid; -3 any other failure.
int sst_register_client(const TEE_UUID &uuid, std::uint64_t client_kind, std::uint64_t size,
                        L4::Cap<void> service, L4::Cap<void> slot);

// Withdraws the registration. 0; -1 no "sst_register"; -3 any other failure.
// The slot that received the gate stays with the caller.
int sst_unregister_client(const TEE_UUID &uuid, std::uint64_t client_kind);
