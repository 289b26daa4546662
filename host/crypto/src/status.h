// Result codes shared by both crypto interfaces (their public constants
// have the same values).
#pragma once

namespace qvcrypto {

inline constexpr int ok = 0;
inline constexpr int err_state = -1;
inline constexpr int err_failed = -5;
inline constexpr int err_context = -9;
inline constexpr int err_no_memory = -12;
inline constexpr int err_param = -22;
inline constexpr int err_not_supported = -95;
inline constexpr int err_short_buffer = -105;

}  // namespace qvcrypto
