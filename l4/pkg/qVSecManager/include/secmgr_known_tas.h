// UUIDs of the platform's TAs that the security manager knows by name: the
// key master (the one TA that may run while the RPMB key does not match),
// the gatekeeper, the agent (blacklisted, and whitelisted with the key
// master), the fingerprint service and driver, and the key manager; and
// the security manager's own identity as a storage client.
#pragma once

#include <cstddef>

#include <tee_uuid.h>

namespace secmgr {

inline constexpr TEE_UUID kKeymasterUuid{
    0x5ec00001, 0x0001, 0x4b4d, {0x80, 0x00, 0x6b, 0x65, 0x79, 0x6d, 0x73, 0x74}};
inline constexpr TEE_UUID kGatekeeperUuid{
    0x5ec00002, 0x0001, 0x474b, {0x80, 0x00, 0x67, 0x61, 0x74, 0x65, 0x6b, 0x70}};
inline constexpr TEE_UUID kAgentUuid{
    0x5ec00003, 0x0001, 0x4147, {0x80, 0x00, 0x71, 0x76, 0x61, 0x67, 0x6e, 0x74}};
inline constexpr TEE_UUID kFpServiceUuid{
    0x5ec00004, 0x0001, 0x4650, {0x80, 0x00, 0x66, 0x70, 0x73, 0x65, 0x72, 0x76}};
inline constexpr TEE_UUID kFpDriveUuid{
    0x5ec00005, 0x0001, 0x4644, {0x80, 0x00, 0x66, 0x70, 0x64, 0x72, 0x76, 0x65}};
inline constexpr TEE_UUID kKmKeyManagerUuid{
    0x5ec00006, 0x0001, 0x4b4d, {0x80, 0x00, 0x6b, 0x6d, 0x6b, 0x65, 0x79, 0x6d}};

// One row of the fixed TA lists: the UUID and a NUL-padded name.
struct Ta_name_entry {
  TEE_UUID uuid;
  char name[32];
};
static_assert(sizeof(Ta_name_entry) == 48);

// The TA that may run when the RPMB key does not match.
inline constexpr Ta_name_entry kRpmbFallbackTa{kKeymasterUuid, "KEYMASTER"};

// The system TAs that may run while the RPMB key is not programmed.
inline constexpr Ta_name_entry kUnprovisionedTas[] = {
    {kKeymasterUuid, "KEYMASTER"},  {kGatekeeperUuid, "GATEKEEPER"}, {kAgentUuid, "QVAGENT"},
    {kFpServiceUuid, "FP_SERVICE"}, {kFpDriveUuid, "FP_DRIVE"},      {kKmKeyManagerUuid, "KM_KEY_MANAGER"},
};
inline constexpr std::size_t kUnprovisionedTaCount = sizeof(kUnprovisionedTas) / sizeof(kUnprovisionedTas[0]);
static_assert(kUnprovisionedTaCount == 6);

// The security manager as a storage client: ten zero bytes and "secmgr"
// (text form 000000000000000000007365636d6772), an RPMB client of 1024
// blocks of 256 bytes.
inline constexpr TEE_UUID kSecmgrUuid{0, 0, 0, {0, 0, 's', 'e', 'c', 'm', 'g', 'r'}};
inline constexpr unsigned long kSecmgrRpmbSize = 0x40000;

}  // namespace secmgr
