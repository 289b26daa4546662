// Running the task runtime in a process the kernel did not start: the
// machine process (its own server threads act as threads of tasks) and
// test programs.
//
// A thread "adopts" a connection the Machine created for a kernel thread;
// from then on its IPC goes over that connection. A process adopts a task
// by a hello on such a connection, exactly as a started task does at
// start-up: it gets the boot information, the RAM and the KIP, and the
// calling thread becomes the task's main thread. Only one task per process.
//
// Differences from a task the kernel started: a lost connection gives the
// thread's IPC an error (and a line on stderr) instead of ending the
// process; exit() reports nothing to the parent (call
// host_runtime_report_exit for that).
#pragma once

#include <pthread.h>

#include <l4/re/env.h>

extern "C" {

// Makes `fd` the calling thread's connection to kernel thread
// `thread_cap`. The runtime owns `fd` from then on and closes it when the
// thread ends (or hands it back with host_runtime_release_thread). A
// connection the thread had (from pthread_create in a task) is closed
// first. Returns 0, -L4_EINVAL for a bad fd, -L4_ENOMEM.
int host_runtime_adopt_thread(int fd, l4_cap_idx_t thread_cap) noexcept;

// Detaches the calling thread's connection and returns its descriptor
// (the caller owns it again), or -1 without one.
int host_runtime_release_thread(void) noexcept;

// Sets the process's environment (copied, with its capability list up to
// the end entry) without talking to the kernel. From then on the process
// counts as a task: pthreads created by threads with a connection get
// kernel threads. Returns 0, -L4_EEXIST when the process is already a
// task, -L4_EINVAL, -L4_ENOMEM.
int host_runtime_adopt_env(const l4re_env_t *env) noexcept;

// Hello on `fd`: the boot information sets up environment, KIP and RAM,
// and the calling thread adopts `fd` as the task's main thread. Returns
// 0, -L4_EEXIST (already a task), -L4_EINVAL (bad fd or boot
// information), -L4_EIO (the kernel refused or went away), -L4_ENOMEM.
// On failure the caller still owns `fd`.
int host_runtime_adopt_process(int fd) noexcept;

// The RAM memfd to use for mappings in replies, for adopted threads of a
// process that did not adopt a task (the machine). The runtime does not
// own `fd`. `size` bounds the offsets it accepts.
void host_runtime_set_ram(int fd, uint64_t size) noexcept;

// Reports the exit value to the parent (parent protocol, signal 0) and
// tells the kernel the task ends. Started tasks do this from exit().
void host_runtime_report_exit(long value) noexcept;

// Starts a pthread that gets no kernel thread even when the creator is a
// task thread (for helper threads of the platform itself).
int host_runtime_pthread_create_plain(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *),
                                      void *arg) noexcept;

// Frees the slots of pthreads that have ended (their kernel threads are
// unmapped from the task). pthread_create and pthread_join do this too.
void host_runtime_reap_threads(void) noexcept;

// Number of kernel thread objects the runtime created for pthreads that
// have not ended (for leak checks).
unsigned host_runtime_live_threads(void) noexcept;
}
