// Secure-monitor calls of the storage server through the initial
// capability "arm_smc" (label -24, eight words in, at least four back).
#pragma once

#include <cstdint>

namespace sst {

// Calls the monitor with `fid` and `arg` (the other arguments zero):
// 0 with result words 0-3 in out; -1 when "arm_smc" is missing or invalid;
// -2 when the call failed (both logged).
[[nodiscard]] int do_smc_call(std::uint64_t fid, std::uint64_t arg, std::uint64_t out[4]) noexcept;

}  // namespace sst
