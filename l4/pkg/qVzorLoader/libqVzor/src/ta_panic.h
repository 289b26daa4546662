// The crash handler of a TA: a fault in any thread (the platform's
// "this thread faulted" hook) turns the control gate over to a panic-mode
// control object served by the faulting thread, which answers the request
// in flight and every later one with -2 until the loader's QUIT.
//
// Everything the handler uses is prepared in static storage; it allocates
// nothing. The main thread and the service thread run it on fault stacks
// of their own, so a fault on an exhausted stack is handled too.
#pragma once

namespace zor {

// Installs the handler as the task's fault handler. 0, or -1 when the
// platform refused.
int install_ta_panic() noexcept;

// Gives the calling thread a fault stack of its own. 0 or -1.
int use_fault_stack() noexcept;

// The fault handler.
void ta_panic();

}  // namespace zor
