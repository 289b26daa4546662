// Commands of the test TAs test_zor, test_zor_keep, test_zor_noquit and
// test_zor_wrong_uuid (one source), shared with the tests that call them.
//
//   0 NULL          nothing; returns 0
//   1 VALUE_ADD     p0 value input {a, b} -> p1 value output {a + b, a * b}
//   2 MEMREF_ECHO   p0 memref input copied into p1 memref output, whose size
//                   becomes p0's; p1 too small: TEE_ERROR_SHORT_BUFFER with
//                   p1.size = the size needed, nothing copied
//   3 MEMREF_REVERSE  p0 memref in-out reversed in place
//   4 WRITE_N       N = p0 value input a: N bytes of kPattern(i) written into
//                   p1 memref output (as many as fit), p1.size set to N even
//                   when that is larger than the size given
//   5 CRASH         writes to address 0
//   6 CALLER_INFO   TEE_GetCallerInfo into p0 memref output (20 bytes; a
//                   smaller buffer: TEE_ERROR_SHORT_BUFFER, size 20)
//   7 COUNTERS      p0 value output {sessions open, invokes so far (this one
//                   included)}
//   8 PARAM_TYPES   p0 value output a = the paramTypes received
//   9 PAGES         p0 value output {low, high 32 bits} of a two-page
//                   read-write buffer of the TA, p1 value output the same
//                   for one read-only page (filled with kPattern); p2 memref
//                   input: copied into the buffer first; p2 memref output:
//                   the buffer's first bytes copied out
// Every command checks its paramTypes: TEE_ERROR_BAD_PARAMETERS otherwise.
//
// Open session accepts, except p0 value input with a = kRefuseOpen, which
// is refused with kOpenRefused; p0 memref output (20 bytes or more) gets
// the caller record as the TA sees it during the open. TA_DestroyEntryPoint logs kDestroyLine.
#pragma once

#include <cstdint>

namespace test_zor {

enum Cmd : std::uint32_t {
  CMD_NULL = 0,
  CMD_VALUE_ADD = 1,
  CMD_MEMREF_ECHO = 2,
  CMD_MEMREF_REVERSE = 3,
  CMD_WRITE_N = 4,
  CMD_CRASH = 5,
  CMD_CALLER_INFO = 6,
  CMD_COUNTERS = 7,
  CMD_PARAM_TYPES = 8,
  CMD_PAGES = 9,
};

inline constexpr std::uint32_t kRefuseOpen = 0xdead;
inline constexpr std::uint32_t kOpenRefused = 0xFFFF000F;
inline constexpr std::uint64_t kPagesSize = 0x2000;  // the read-write buffer of CMD_PAGES
inline constexpr char kDestroyLine[] = "test_zor: destroy entry point";

[[nodiscard]] constexpr std::uint8_t kPattern(std::uint64_t i) {
  return std::uint8_t(0xa5 ^ (i * 7));
}

// UUIDs (32 hex digits as tee_add_ta_image and uuid_from_hex take them).
inline constexpr char kUuidTestZor[] = "0102030405060708090a0b0c0d0e0f80";
inline constexpr char kUuidTestZorClient[] = "0102030405060708090a0b0c0d0e0f81";
inline constexpr char kUuidTestZorKeep[] = "0102030405060708090a0b0c0d0e0f82";
inline constexpr char kUuidTestZorNoquit[] = "0102030405060708090a0b0c0d0e0f83";
inline constexpr char kUuidTestZorWrongPublished[] = "0102030405060708090a0b0c0d0e0f84";
inline constexpr char kUuidTestZorWrongRecord[] = "0102030405060708090a0b0c0d0e0f85";

}  // namespace test_zor
