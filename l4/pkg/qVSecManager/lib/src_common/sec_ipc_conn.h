// The protocol of the security manager's verify server "VSD", shared by the
// server, its client open_verified_ta and the tests.
//
// The platform's namespace protocol (label 0x4001). A query:
//
//   u32 opcode 0 @0 (a message too short to hold it counts as 0)
//   u64 len1 @8, len1 bytes of string 1 @16: the caller's name text
//   u64 len2 at the first multiple of 8 at or after the end of string 1,
//   len2 bytes of string 2 behind it: the TA's UUID as 32 hex digits
//
// Each string is sent with its NUL counted in its length. A string counts as
// absent when its length is above 504 or when it does not fit inside the
// received message words.
//
// Replies:
//   label other than 0x4001         -39
//   opcode other than 0             -38
//   the query refused or failed     -2
//   the image                       0 and one map item: the dataspace with
//                                   the verified (and decrypted) image,
//                                   object flexpage rights RW
//
// The server takes string 1 up to its first NUL within len1 and refuses a
// text of kNameMax bytes or more; it copies at most kUuidTextMax bytes of
// string 2 into a bounded buffer before it parses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sec_ipc {

inline constexpr long kProtoVerify = 0x4001;  // the platform's namespace protocol
inline constexpr std::uint32_t kOpQuery = 0;
inline constexpr const char *kVerifyCapName = "VSD";

// A string longer than this does not fit one message (63 words).
inline constexpr std::size_t kStringMax = 504;
// String 1 (the name text) must be shorter than this, its NUL not counted.
inline constexpr std::size_t kNameMax = 40;
// String 2: the UUID's 32 hex digits; more bytes are not looked at.
inline constexpr std::size_t kUuidTextMax = 32;

// A name whose first three characters are these names a legacy TA.
inline constexpr const char kLegacyPrefix[] = "tee";

}  // namespace sec_ipc
