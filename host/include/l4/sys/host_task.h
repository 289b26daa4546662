// Host-specific task operations: describing the program a new task runs.
//
// On the host a task is a Linux process that the kernel starts. Whoever
// creates a task through the factory (label -15, -11) describes what the
// process runs with these operations on the new task's capability (label
// -11, calls). The first l4_scheduler_run_thread on the task's main thread
// then starts the process; from then on the description is fixed and the
// operations answer -L4_EBUSY.
//
//   0x80 start string: mr[1] = kind | flags, mr[2] = byte length n,
//        mr[3..] the bytes (n <= L4HOST_START_STRING_MAX, no NUL needed).
//        Kinds: 0 program path, 1 one more argument (argv[1..]),
//        2 one more environment string "NAME=value", 3 the task's tag for
//        log lines. Flag 0x100 appends the bytes to the last string of that
//        kind instead (for strings longer than one message).
//   0x81 start capability: mr[1] = capability index in the NEW task (map it
//        there first with l4_task_map), mr[2] = flags of the entry,
//        mr[3], mr[4] = the name, 16 bytes padded with NULs. The entry is
//        added to the initial-capability list of the boot information.
//   0x82 main thread: a thread capability as map item (from the caller's
//        task). The thread is bound to the new task as its main thread and
//        appears at L4_BASE_THREAD_CAP there.
//
// Replies: label 0, or -L4_EINVAL for bad arguments, -L4_ENOMEM when the
// description grows beyond L4HOST_START_INFO_MAX bytes, -L4_EBUSY after the
// start. The standard capabilities (task, factory, scheduler) are present
// from creation; the creator maps parent, log, memory allocator and region
// map to their standard indices itself. The first free slot reported to
// the task is the slot after the highest one in use at the start, at least
// L4_BASE_FIRST_FREE_SLOT.
#pragma once

#include <l4/sys/kernel_objects.h>
#include <cstring>

enum : l4_umword_t {
  L4HOST_TASK_OP_START_STRING = 0x80,
  L4HOST_TASK_OP_START_CAP = 0x81,
  L4HOST_TASK_OP_START_THREAD = 0x82,

  L4HOST_START_PROGRAM = 0,
  L4HOST_START_ARG = 1,
  L4HOST_START_ENV = 2,
  L4HOST_START_TAG = 3,
  L4HOST_START_APPEND = 0x100,

  L4HOST_START_STRING_MAX = (L4_UTCB_GENERIC_DATA_SIZE - 3) * sizeof(l4_umword_t),
  L4HOST_START_INFO_MAX = 60 * 1024,
};

// Sends one string of `kind` (splitting it over several messages when long).
inline long l4host_task_start_string_u(l4_cap_idx_t task, unsigned kind, const char *s, size_t n,
                                       l4_utcb_t *u) noexcept {
  size_t done = 0;
  do {
    size_t chunk = n - done;
    if (chunk > L4HOST_START_STRING_MAX) chunk = L4HOST_START_STRING_MAX;
    u->mrs.mr[0] = L4HOST_TASK_OP_START_STRING;
    u->mrs.mr[1] = kind | (done ? l4_umword_t(L4HOST_START_APPEND) : 0);
    u->mrs.mr[2] = chunk;
    std::memcpy(&u->mrs.mr[3], s + done, chunk);
    unsigned words = 3 + unsigned((chunk + 7) / 8);
    l4_msgtag_t t = l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, words, 0, 0), L4_IPC_NEVER);
    long r = l4_error_u(t, u);
    if (r < 0) return r;
    done += chunk;
  } while (done < n);
  return 0;
}

inline long l4host_task_start_cap_u(l4_cap_idx_t task, l4_cap_idx_t idx_in_task, l4_umword_t flags,
                                    const char *name, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4HOST_TASK_OP_START_CAP;
  u->mrs.mr[1] = idx_in_task;
  u->mrs.mr[2] = flags;
  char buf[16] = {};
  std::memcpy(buf, name, strnlen(name, sizeof buf));  // 16 bytes, NUL-padded, no NUL when full
  std::memcpy(&u->mrs.mr[3], buf, sizeof buf);
  return l4_error_u(l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 5, 0, 0), L4_IPC_NEVER), u);
}

inline long l4host_task_start_thread_u(l4_cap_idx_t task, l4_cap_idx_t thread, l4_utcb_t *u) noexcept {
  u->mrs.mr[0] = L4HOST_TASK_OP_START_THREAD;
  l4_detail::put_obj_item(u, 1, thread, L4_CAP_FPAGE_RWSD);
  return l4_error_u(l4_ipc_call(task, u, l4_msgtag(L4_PROTO_TASK, 1, 1, 0), L4_IPC_NEVER), u);
}
