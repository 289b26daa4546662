// The crash handler of a TA: a segmentation fault in any thread turns the
// control gate over to a panic-mode control object served by the faulting
// thread, which answers the request in flight and every later one with -2
// until the loader's QUIT.
//
// Everything the handler uses is prepared in static storage; it allocates
// nothing. The main thread and the service thread run it on alternate
// signal stacks of their own, so a fault on an exhausted stack is handled
// too.
#pragma once

namespace zor {

// Installs the handler for SIGSEGV (empty mask, SA_RESTART | SA_NODEFER,
// on the alternate stack). 0, or -1 when the kernel refused.
int install_ta_panic() noexcept;

// Gives the calling thread its alternate signal stack. `which` is 0 for
// the main thread and 1 for the service thread. 0 or -1.
int use_alt_stack(unsigned which) noexcept;

// The SIGSEGV handler.
void ta_panic(int sig);

}  // namespace zor
