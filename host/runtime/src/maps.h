// Applying the mapping records of a reply to this process's address space.
#pragma once

#include "packet.h"

namespace host_runtime {

// Maps or unmaps every record of `r` (RAM memfd mappings, MAP_FIXED).
// Returns true when all were applied; failures are logged.
[[nodiscard]] bool apply_reply_maps(const Reply_view &r) noexcept;

}  // namespace host_runtime
