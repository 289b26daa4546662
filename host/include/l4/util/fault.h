// The task's own handler for "this thread faulted".
//
// A bad memory access of any thread of the task runs the handler on that
// thread, in place of the access; a thread that has a fault stack runs it
// there, so that a fault on an exhausted stack is handled too. The handler
// may serve IPC and end the task; it must not rely on the faulting
// thread's own stack. A second fault while a handler runs runs the handler
// again (the handler decides what it can still do). If the handler
// returns, the faulting access is made again.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*l4util_fault_handler_t)(void);

// Installs `handler` for every thread of the task (replacing an earlier
// one). 0, or -1 when the platform refused.
int l4util_set_fault_handler(l4util_fault_handler_t handler);

// Gives the calling thread a fault stack of its own (at least 128 KiB,
// kept for the thread's lifetime; a second call changes nothing). 0, or
// -1 when no stack could be made.
int l4util_prepare_fault_stack(void);

#ifdef __cplusplus
}
#endif
