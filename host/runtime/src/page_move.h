// The waits' side of host_runtime/page_move.h: a thread registers for the
// time of its IPC wait and polls only while no page move holds the waits.
#pragma once

#include <sys/types.h>

namespace host_runtime {

// The registration of a wait of host thread `tid`, the caller (-1 when none
// was free: then it must not poll).
[[nodiscard]] int enter_wait(pid_t tid) noexcept;
void leave_wait(int slot) noexcept;
[[nodiscard]] bool waits_held() noexcept;

}  // namespace host_runtime
