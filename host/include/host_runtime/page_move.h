// Moving a task's private pages into RAM in place while other threads of
// the task wait for IPC.
//
// A page moves by a copy and a mapping of the copy over the same address
// (L4HOST_TASK_OP_RAM_BACK). A thread that runs on such a page meanwhile
// (its stack, when another thread hands out that stack's page, as a TA's
// user-map dataspace does while the TA waits in a call) would lose what it
// wrote between the copy and the mapping. A thread that waits for IPC does
// not run while it is blocked in the kernel, but it may first poll for its
// answer in user space for a while (host/sched's spinning).
//
// host_runtime_hold_waits stops that: from its call until the matching
// release, IPC waits of this process poll no more, and the call returns
// once every thread that was waiting is blocked in the kernel (or has
// finished its wait); it gives up after a second. No allocation, no locks.
#pragma once

extern "C" {
void host_runtime_hold_waits() noexcept;
void host_runtime_release_waits() noexcept;
}
