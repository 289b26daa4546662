// The server loop of qv_sys_ipc_wait_loop, with a stop flag for tests: it
// returns at the first message or error after `stop` became true (null:
// never).
#pragma once

#include <qVio.h>

#include <atomic>

namespace qvsys {

void ipc_wait_loop(qv_sys_ipc_handler handler, const std::atomic<bool> *stop);

}  // namespace qvsys
