// Client-side marshalling of open-session and invoke-command requests
// through a TA's shared parameter buffer, shared by the loader and the TA
// runtime's TA-to-TA client API.
//
// The whole sequence runs under the buffer's semaphore: parameters are
// written into the buffer (values in place, memory-reference contents into
// the data area from offset 72, each at a multiple of 4), the TA's control
// gate is called, outputs are copied back, then the slots and the data
// area used are zeroed before the semaphore is given back.
//
// Results (origin 3 unless the TA's own result comes back, origin 4):
//   target_gone()            0xFFFF3024 without IPC
//   a memory reference that does not fit   0xFFFF0010 before the call
//   semaphore down fails, IPC failure, any label but 0 and -2  0xFFFF000E
//   reply label -2 (crashed TA)   0xFFFF3024; the keep-alive reference is
//                                 given up once when should_keep_alive()
//   a returned size above the caller's size   0xFFFF0010, that caller
//                                 buffer untouched, its size set to the
//                                 size needed; later parameters not copied
#pragma once

#include <cstdint>

#include <l4/sys/capability>
#include <l4/sys/semaphore>

#include <tee_ta_types.h>
#include <zor_control.h>

#include "zor_agent.h"

namespace zor {

// ZOR_CTRL_OPEN_SESSION. On success *session_ctx is the TA's session
// context (0 when the reply carries no word). `origin` may be null.
TEE_Result OpenSession(ZorMgmt::Zor_agent &a, std::uint32_t param_types, TEE_Param params[4],
                       std::uint64_t *session_ctx, std::uint32_t *origin);

// ZOR_CTRL_INVOKE_COMMAND with the given caller record. `origin` may be null.
TEE_Result InvokeCommand(ZorMgmt::Zor_agent &a, std::uint64_t session_ctx, std::uint32_t command,
                         const Tee_secure_info &caller, std::uint32_t param_types, TEE_Param params[4],
                         std::uint32_t *origin);

// ZOR_CTRL_CLOSE_SESSION (two words); the reply is not examined. Not sent
// when the target is gone.
void CloseSession(ZorMgmt::Zor_agent &a, std::uint64_t session_ctx);

// Kernel semaphore operations as the protocol uses them: down is a call
// with label -20 and one zero word, no time-out (returns 0 or a negative
// error); up is a send with label -1, no words, zero time-outs.
long sem_down(L4::Cap<L4::Semaphore> s);
void sem_up(L4::Cap<L4::Semaphore> s);

}  // namespace zor
