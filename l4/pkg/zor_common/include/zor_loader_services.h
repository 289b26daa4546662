// The protocols of two loader services that TAs call.
//
// "ta_manager" (label not examined; u32 opcode in the first word):
//   ZOR_MGR_OPEN_BRIDGE     source TEE_UUID @8, target TEE_UUID @24: label 0
//                           with the u64 bridge handle @0 and the target's
//                           control gate (rights RW); refusals: -22, -12,
//                           or -5 with the TEE result @0
//   ZOR_MGR_CLOSE_BRIDGE    u64 handle @8: label 0, or -2
//   ZOR_MGR_FIND_DRIVER     u32 driver id @4: label 0 with the driver's
//                           TEE_UUID @0, or -2
//   ZOR_MGR_GET_TA_SERVICE  TEE_UUID @8 (from a driver): label 0 with the
//                           TA's "ta_service" gate, or -2
//   other                   -38
// "ta_mutex" (label not examined):
//   ZOR_MUTEX_GET           TEE_UUID @8: label 0 with the UUID's zor_mutex
//                           semaphore (rights RWS), or -2
//   other                   -38
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tee_uuid.h>

namespace zor {

enum Zor_mgr_op : std::uint32_t {
  ZOR_MGR_OPEN_BRIDGE = 0,
  ZOR_MGR_CLOSE_BRIDGE = 1,
  ZOR_MGR_FIND_DRIVER = 2,
  ZOR_MGR_GET_TA_SERVICE = 3,
};

enum Zor_mutex_op : std::uint32_t {
  ZOR_MUTEX_GET = 1,
};

// A "ta_manager" request in one record: what a request lacks reads as zero.
struct Zor_mgr_request {
  std::uint32_t op;
  std::uint32_t pad;   // @4: FIND_DRIVER's driver id
  std::uint64_t w[4];  // @8: source and target UUIDs, a handle or a UUID
};
static_assert(sizeof(Zor_mgr_request) == 40);
static_assert(offsetof(Zor_mgr_request, w) == 8);

// The UUID in words `first` and `first + 1` of a "ta_manager" request.
[[nodiscard]] inline TEE_UUID uuid_at(const Zor_mgr_request &rq, unsigned first) {
  TEE_UUID u;
  std::memcpy(&u, &rq.w[first], sizeof u);
  return u;
}

// A "ta_mutex" request: the UUID is 16 raw bytes at byte 8, zero where the
// message lacks them.
struct Zor_mutex_request {
  std::uint32_t op;
  std::uint32_t pad;
  TEE_UUID uuid;
};
static_assert(sizeof(Zor_mutex_request) == 24);
static_assert(offsetof(Zor_mutex_request, uuid) == 8);

}  // namespace zor
