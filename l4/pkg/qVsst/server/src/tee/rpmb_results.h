// The TEE results of the RPMB layers.
#pragma once

#include <cstdint>

namespace sst {

using Rpmb_result = std::uint32_t;

inline constexpr Rpmb_result kRpmbOk = 0;
inline constexpr Rpmb_result kRpmbErrGeneric = 0xFFFF0000;
inline constexpr Rpmb_result kRpmbErrExcessData = 0xFFFF0004;  // every binding entry in use
inline constexpr Rpmb_result kRpmbErrBadParameters = 0xFFFF0006;
inline constexpr Rpmb_result kRpmbErrBadState = 0xFFFF0007;      // key not programmed, no keys
inline constexpr Rpmb_result kRpmbErrItemNotFound = 0xFFFF0008;  // the device says: no key
inline constexpr Rpmb_result kRpmbErrNoData = 0xFFFF000B;        // a region not in the pool
inline constexpr Rpmb_result kRpmbErrOutOfMemory = 0xFFFF000C;
inline constexpr Rpmb_result kRpmbErrCommunication = 0xFFFF000E;  // RPMB access disabled
inline constexpr Rpmb_result kRpmbErrSecurity = 0xFFFF000F;       // MAC, nonce, counter, zero key
inline constexpr Rpmb_result kRpmbErrOverflow = 0xFFFF300F;       // beyond the client's blocks

}  // namespace sst
