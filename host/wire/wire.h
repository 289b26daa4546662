// The transport between a task's threads and the emulated kernel.
//
// Every kernel thread that runs code is one Linux thread holding one
// SOCK_SEQPACKET connection to the kernel. A system call is one request
// packet; the kernel answers with exactly one reply packet when the call
// completes (IPC calls may block for a long time). Only the kernel mints
// capabilities: requests name capabilities by index in the caller's task.
//
// Start of a task process: the kernel passes the first connection as file
// descriptor number in the environment variable L4HOST_FD. The first
// request on it is Sys_op::hello; its reply carries the boot information
// (below) and, as SCM_RIGHTS, the RAM memfd and the KIP memfd.
// Further threads: a thread that creates a pthread sends
// Sys_op::thread_connect naming a thread capability of its task; the reply
// carries a new connection (SCM_RIGHTS) already bound to that kernel
// thread; the new pthread uses it for all its calls.
//
// This header is shared by host/kernel and host/runtime only.
#pragma once

#include <l4/sys/types.h>
#include <cstdint>

namespace host_wire {

inline constexpr uint32_t kMagic = 0x4c34484fu;  // "L4HO"
inline constexpr const char *kFdEnv = "L4HOST_FD";
inline constexpr unsigned kMaxPacket = 64 * 1024;

enum class Sys_op : uint32_t {
  hello = 1,           // first request of a process: boot information
  ipc = 2,             // any IPC phase combination
  thread_connect = 3,  // new connection for a thread capability of the task
  exit = 4,            // the process is about to end (exit value in Sys_request::dest)
  log = 5,             // one log line for the machine's capture (payload: text)
  map_report = 6,      // host/memory: the runtime reports/asks about its mappings
};

// IPC phases of a Sys_op::ipc request.
enum Ipc_flags : uint32_t {
  ipc_send = 0x1,       // send tag/words/items to `dest`
  ipc_recv = 0x2,       // then receive
  ipc_open_wait = 0x4,  // receive from anyone (else only from `dest`, or from
                        // the callee when combined with ipc_send = call)
  ipc_reply = 0x8,      // the send goes to the last caller (dest unused)
};

// Request header, followed by `tag.words + 2 * tag.items` message words and
// then `n_br` buffer-register words (receive windows, ended by a 0 word;
// only sent with a receive phase).
struct Sys_request {
  uint32_t magic;
  uint32_t op;       // Sys_op
  uint32_t flags;    // Ipc_flags
  uint32_t timeout;  // l4_timeout_t raw: send time-out high, receive low
  uint64_t dest;     // capability index (or exit value, etc.)
  l4_msgtag_t tag;
  uint32_t n_br;
  uint32_t payload;  // bytes of extra payload after the words (log text)
};
static_assert(sizeof(Sys_request) == 48);

// A mapping the receiving runtime must apply before it returns from the
// call: mmap(vaddr, size, prot, MAP_SHARED | MAP_FIXED, ram_fd, ram_offset),
// or munmap when `unmap` is set.
struct Map_insn {
  uint64_t vaddr;
  uint64_t ram_offset;
  uint64_t size;
  uint32_t prot;   // PROT_* bits
  uint32_t flags;  // bit 0: unmap; bits 4-6: cache/non-secure attributes
};
static_assert(sizeof(Map_insn) == 32);

// Reply header, followed by `tag.words + 2 * tag.items` words, then
// `n_maps` Map_insn records, then `payload` bytes.
//
// error: 0, or an IPC error code (L4_IPC_*) in which case tag has
// L4_MSGTAG_ERROR set and no words follow.
// label: the received label for a receive phase.
// Received items: for each item the sender sent, two words: the first is
// L4_ITEM_MAP | 1 when something landed in the matching receive window
// (L4_ITEM_MAP alone when nothing did), the second the flexpage of what
// arrived (object flexpage of the window slot with the rights received, or
// the memory flexpage of the window part that was mapped).
struct Sys_reply {
  uint32_t magic;
  uint32_t error;
  uint64_t label;
  l4_msgtag_t tag;
  uint32_t n_maps;
  uint32_t payload;
};
static_assert(sizeof(Sys_reply) == 40);

// Boot information in the payload of the hello reply:
//   Boot_header, then argc NUL-terminated argument strings, then envc
//   NUL-terminated environment strings, padded to 8 bytes, then n_caps
//   l4re_env_cap_entry_t records (the last is the end entry).
struct Boot_header {
  uint32_t magic;
  uint32_t argc;
  uint32_t envc;
  uint32_t n_caps;
  uint64_t task_id;          // the kernel's number for diagnostics
  uint64_t clock_scale_ppm;  // kernel clock speed: 1'000'000 = real time
  uint64_t ram_size;         // size of the RAM memfd
  uint64_t std_caps[9];      // parent, rm, mem_alloc, log, main_thread, factory,
                             // scheduler, task, first_free_slot
};
static_assert(sizeof(Boot_header) == 112);

}  // namespace host_wire
