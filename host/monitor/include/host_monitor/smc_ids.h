// Function identifiers the secure monitor answers and the result codes of
// the SMC calling convention it uses.
//
// The identifier is W0 (the low 32 bits of x0). Bit 30 of it selects the
// register width: clear for an SMC32 call, whose arguments are the low
// 32 bits of x1..x7; set for an SMC64 call.
#pragma once

#include <cstdint>

namespace host::smc {

// Normal-world gateway.
inline constexpr uint32_t kPoll = 0x33000000;             // no arguments, no results
inline constexpr uint32_t kOutRingDoorbell = 0x33000002;  // the out ring has new entries
inline constexpr uint32_t kQueueMemory = 0x33000008;      // x1: physical address, x2: size
inline constexpr uint32_t kStartupFailed = 0x3300000A;    // start-up of the gateway failed
inline constexpr uint32_t kNotificationIrq = 0x33000100;  // x0: interrupt number, negative for none
inline constexpr uint32_t kStartupDone = 0xB2000007;      // start-up of the gateway done
inline constexpr uint32_t kMessage69Value1 = 0xB2000003;  // message 69 with value 1
inline constexpr uint32_t kMessage69Value0 = 0xB2000004;  // message 69 with value 0 or none

// Interrupt routing.
inline constexpr uint32_t kSetFiq = 0xB200000D;      // x1: interrupt, x2: argument
inline constexpr uint32_t kSetIrq = 0xB200000E;      // x1: interrupt, x2: argument
inline constexpr uint32_t kTriggerSgi = 0xB2000012;  // x1: software interrupt (0-15)
inline constexpr uint32_t kSetPpiFiq = 0xB2000013;   // x1: private interrupt (16-31)
inline constexpr uint32_t kSetPpiIrq = 0xB2000014;   // x1: private interrupt (16-31)

inline constexpr uint32_t kSetLogLevel = 0x10;  // x1: level 0..7

// Secure storage.
inline constexpr uint32_t kBootParams = 0xB2000008;    // x1: arg block, x2: key block, x3: chain value
inline constexpr uint32_t kRpmbVirtFlag = 0xB200000F;  // x0: virtual RPMB, x1: 0 when key programmed
inline constexpr uint32_t kRootOfTrust = 0xC2000020;   // in x1: chain value; x0..x3: 32 bytes

// Results in x0.
inline constexpr uint64_t kOk = 0;
inline constexpr uint64_t kUnknownFunction = 0xFFFFFFFF;   // -1 as a 32-bit value
inline constexpr uint64_t kInvalidParameter = 0xFFFFFFFD;  // -3 as a 32-bit value

inline constexpr bool is_smc64(uint32_t fid) {
  return (fid & 0x40000000u) != 0;
}

// Interrupt numbers of the interrupt controller.
inline constexpr unsigned kSgiEnd = 16;     // 0..15 software-generated
inline constexpr unsigned kPpiEnd = 32;     // 16..31 private per processor
inline constexpr unsigned kLineEnd = 1020;  // 0..1019 routable lines
inline constexpr unsigned kMaxLogLevel = 7;

}  // namespace host::smc
