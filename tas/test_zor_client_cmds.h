// Commands of test_zor_client, the TA that calls other TAs, shared with the
// tests that drive it. The callee is test_zor (test_zor_cmds.h) unless a
// command says otherwise. Every command checks its paramTypes
// (TEE_ERROR_BAD_PARAMETERS otherwise); "p3 = {origin, stage}" means a
// value output p3 receives the origin of the first result that was not
// TEE_SUCCESS (or of the last call) and the stage it came from (1 open,
// 2 invoke).
//
// TA-to-TA through TEE_OpenTASession / TEE_InvokeTACommand /
// TEE_CloseTASession; the command returns the first failing result:
//    1 CALL_VALUE_ADD     p0 value in, p1 value out, p3: test_zor VALUE_ADD
//    2 CALL_MEMREF_ECHO   p0 memref in, p1 memref out, p3: MEMREF_ECHO (a
//                         short p1: TEE_ERROR_SHORT_BUFFER, p1.size needed)
//    3 CALL_MEMREF_REVERSE  p0 memref in-out, p3
//    4 CALL_CALLER_INFO   p0 memref out (20 bytes), p3: what test_zor's
//                         TEE_GetCallerInfo saw (kind 1, this TA's UUID)
//    5 OWN_CALLER_INFO    p0 memref out (20 bytes): this TA's own caller
//                         record (kind 0 when the normal world invokes)
//    6 CALL_CRASH         p3: test_zor crashes in the invoke; the result
//                         is 0xFFFF3024 with origin 3; this TA keeps running
//    7 OPEN_UUID          p0 memref in (the 16 bytes of a TEE_UUID), p3:
//                         open and at once close; returns the open's result
//                         (own UUID: 0xFFFF0001, unknown: 0xFFFF0008)
// Sessions kept between invokes (slots 0 and 1; both share one agent and
// one bridge):
//    8 HOLD_OPEN          p0 value in {slot}, p3
//    9 HOLD_COUNTERS      p0 value in {slot}, p1 value out (test_zor
//                         COUNTERS: {sessions open, invokes}), p3
//   10 HOLD_CLOSE         p0 value in {slot}
// Raw "ta_manager" messages; these return TEE_SUCCESS and report reply
// labels as signed 32-bit values:
//   11 BRIDGE_OPEN        p0 value in {slot 0|1}, p1 value out {label,
//                         handle}: a bridge of its own to test_zor, kept
//   12 BRIDGE_CLOSE       p0 value in {slot}, p1 value out {label}: closes
//                         the slot's handle (again: -2)
//   13 PROBE_FOREIGN_SOURCE  p0 value out {label}: OPEN_BRIDGE stating
//                         test_zor's UUID as source: -22
//   14 PROBE_CLOSE_HANDLE p0 value in {handle low, high}, p1 value out
//                         {label}: CLOSE_BRIDGE of that handle (another
//                         TA's or none: -2)
//   15 PROBE_GET_TA_SERVICE  p0 value out {label}: GET_TA_SERVICE for
//                         test_zor from a TA that is no driver: -2
//   16 PROBE_UNKNOWN_OP   p0 value out {label}: opcode 99: -38
//   17 PROBE_BIND         p0 value out {bridge label, bind result}: binds
//                         a thread to the gate OPEN_BRIDGE handed out; the
//                         bind fails (negative), the bridge is closed again
//   18 RAW_INVOKE_KIND0   p0 memref out (20 bytes), p1 value out {invoke
//                         result, origin}: an INVOKE of test_zor's
//                         CALLER_INFO whose caller record claims kind 0 and
//                         a zero UUID; p0 is what test_zor saw (kind 1)
#pragma once

#include <cstdint>

namespace test_zor_client {

enum Cmd : std::uint32_t {
  CMD_NULL = 0,
  CMD_CALL_VALUE_ADD = 1,
  CMD_CALL_MEMREF_ECHO = 2,
  CMD_CALL_MEMREF_REVERSE = 3,
  CMD_CALL_CALLER_INFO = 4,
  CMD_OWN_CALLER_INFO = 5,
  CMD_CALL_CRASH = 6,
  CMD_OPEN_UUID = 7,
  CMD_HOLD_OPEN = 8,
  CMD_HOLD_COUNTERS = 9,
  CMD_HOLD_CLOSE = 10,
  CMD_BRIDGE_OPEN = 11,
  CMD_BRIDGE_CLOSE = 12,
  CMD_PROBE_FOREIGN_SOURCE = 13,
  CMD_PROBE_CLOSE_HANDLE = 14,
  CMD_PROBE_GET_TA_SERVICE = 15,
  CMD_PROBE_UNKNOWN_OP = 16,
  CMD_PROBE_BIND = 17,
  CMD_RAW_INVOKE_KIND0 = 18,
};

inline constexpr std::uint32_t kSlots = 2;
inline constexpr std::uint32_t kStageOpen = 1;
inline constexpr std::uint32_t kStageInvoke = 2;
inline constexpr std::uint32_t kUnknownMgrOp = 99;

}  // namespace test_zor_client
