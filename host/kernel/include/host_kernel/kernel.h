// The emulated microkernel.
//
// One Kernel runs one event loop on a thread of its own. Every kernel
// thread of every task reaches it over a SOCK_SEQPACKET connection speaking
// host_wire (host/wire/wire.h). The kernel's object state is touched only by
// the loop thread; every public member function below is thread-safe: it
// posts its work to the loop and waits for it (or runs it at once when it is
// called on the loop thread, e.g. from the SMC hook).
//
// Machine-side references to kernel objects are capabilities in the
// kernel's own "machine" task; `Cap` is an index there. They count like any
// capability: an object lives while some capability names it. The machine
// task is never killed; release() drops one of its capabilities.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <l4/sys/types.h>

namespace host::kernel {

using Cap = l4_cap_idx_t;

// x0..x7 in, x0..x3 out.
using Smc_handler = std::function<void(const uint64_t in[8], uint64_t out[4])>;

struct Smc_record {
  std::array<uint64_t, 8> in{};
  std::array<uint64_t, 4> out{};
  uint64_t task_id = 0;  // caller's task
};

// What the kernel asks of the physical memory model (host/memory). Each runs
// on the loop thread and must not wait for a task; unset ones refuse.
struct Memory_hooks {
  // Physical address of a RAM offset (task operation 16).
  std::function<uint64_t(uint64_t ram)> ram_to_phys;
  // sigma0: the RAM offset of [phys, phys + size). 0, -L4_ERANGE when the
  // range is not modelled memory, -L4_EPERM when a non-secure mapping
  // touches secure memory (the address-space controller).
  std::function<long(uint64_t phys, uint64_t size, bool nonsecure, uint64_t *ram)> phys_to_ram;
  // Whether [ram, ram + size) may be mapped with the non-secure attribute.
  std::function<bool(uint64_t ram, uint64_t size)> nonsecure_ok;
  // A zeroed RAM page for a task's private page that it sends in a memory
  // item (the page moves into RAM in place), and its release.
  std::function<bool(uint64_t *ram)> alloc_page;
  std::function<void(uint64_t ram)> free_page;
  // A gate bound to a thread of task `task_id` was deleted (its last
  // capability went); `label` is the label it was bound with.
  std::function<void(uint64_t task_id, uint64_t label)> gate_deleted;
};

struct Config {
  uint64_t ram_size = 64ull << 20;  // the RAM memfd (created by the kernel)
  // Kernel clock speed in parts per million of real time. 0: from the
  // environment variable L4HOST_CLOCK_SCALE (a factor, e.g. "10"), else 1x.
  uint64_t clock_scale_ppm = 0;
  size_t max_objects = 1u << 16;    // live objects made by the factory
  size_t max_cap_slots = 1u << 16;  // per task
  // Log IPC failures to stderr. Unset: the environment variable
  // L4HOST_KTRACE=1.
  std::optional<bool> ktrace;
  // Echo captured task log lines to stderr. Unset: L4HOST_LOG_ECHO=1.
  std::optional<bool> echo_log;
  // The SMC monitor; unset: the stand-in table below.
  Smc_handler smc_handler;
  // Stand-in answers by function identifier (x0's low 32 bits); unknown
  // identifiers answer x0 = 0xFFFFFFFF.
  std::vector<std::pair<uint32_t, std::array<uint64_t, 4>>> smc_table;
  size_t smc_log_limit = 1u << 16;
  // Bytes of log lines kept per task (the latest; see log_lines).
  size_t task_log_bytes = 1u << 20;
  uint64_t kip_refresh_us = 1000;  // real time between clock refreshes
};

// A capability given to a task at its start.
struct Initial_cap {
  std::string name;          // at most 16 bytes
  Cap obj = L4_INVALID_CAP;  // machine capability
  unsigned rights = L4_CAP_FPAGE_RWS;
  unsigned obj_rights = 0;  // L4_FPAGE_C_OBJ_RIGHTS bits
  uint64_t flags = 0;       // flags word of the env entry
};

// A capability at a fixed index of a new task (the standard indices of
// <l4/sys/types.h>, e.g. L4_BASE_MEM_ALLOC_CAP).
struct Fixed_cap {
  l4_cap_idx_t index = L4_INVALID_CAP;
  Cap obj = L4_INVALID_CAP;  // machine capability
  unsigned rights = L4_CAP_FPAGE_RWS;
  unsigned obj_rights = 0;
};

struct Task_desc {
  std::string program;            // path of the executable (unused for local tasks)
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // "NAME=value" added to the machine's environment
  std::vector<Initial_cap> caps;  // at slots from L4_BASE_FIRST_FREE_SLOT on
  Cap parent = L4_INVALID_CAP;    // machine capability of a gate, or invalid
  bool icu = false;               // the ICU at L4_BASE_ICU_CAP
  std::string tag;                // log tag; default: the program's base name
  bool local = false;             // no process: threads attach from this process
  std::vector<Fixed_cap> fixed;   // at their own indices (below the named ones)
};

struct Task_exit {
  enum class How { exit_call, exited, signaled, killed };
  How how = How::exited;
  // exit_call: the value of Sys_op::exit; exited: the exit status;
  // signaled/killed: the signal number.
  int64_t value = 0;
};

// A connection bound to a kernel thread, for a thread of this process.
struct Local_thread {
  int fd = -1;                        // owned by the caller; closing it ends the thread
  l4_cap_idx_t cap = L4_INVALID_CAP;  // the thread's capability in its task
};

struct Stats {
  size_t tasks = 0, threads = 0, gates = 0, irqs = 0, semaphores = 0, connections = 0, processes = 0;
  size_t pages = 0;    // RAM pages in the page lists of all tasks
  size_t blocked = 0;  // threads in an IPC wait (send, receive, reply, semaphore)
};

class Kernel {
 public:
  explicit Kernel(Config config = {});
  ~Kernel();  // kills every task process and stops the loop
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  // Objects for wiring; each returns a new machine capability.
  [[nodiscard]] Cap create_gate(uint64_t label = 0);
  [[nodiscard]] Cap create_semaphore();
  [[nodiscard]] Cap create_irq();
  [[nodiscard]] Cap icu();  // the one ICU
  [[nodiscard]] Cap smc();  // the SMC proxy
  [[nodiscard]] Cap factory();
  [[nodiscard]] Cap scheduler();
  void release(Cap cap);  // drops a machine capability

  // Tasks. create_task prepares the task (capabilities mapped); start_task
  // starts its process. Local tasks have no process.
  [[nodiscard]] std::optional<Cap> create_task(const Task_desc &desc);
  [[nodiscard]] bool start_task(Cap task);
  void kill_task(Cap task);
  [[nodiscard]] bool task_alive(Cap task);
  [[nodiscard]] std::optional<Task_exit> wait_exit(Cap task, std::chrono::milliseconds timeout);
  [[nodiscard]] uint64_t task_id(Cap task);  // 0 when not a task
  [[nodiscard]] int task_pid(Cap task);      // -1 without a process
  // Makes a new kernel thread of a local task (its first call gives the
  // main thread at L4_BASE_THREAD_CAP) and returns its connection.
  [[nodiscard]] std::optional<Local_thread> attach_thread(Cap task);
  // The task's latest log lines, oldest first: at most
  // Config::task_log_bytes, each line counted with its text and 32 bytes.
  [[nodiscard]] std::vector<std::string> log_lines(Cap task);

  // Interrupts: raise an ICU line (triggers the IRQ bound to it).
  void raise_irq_line(unsigned line);
  [[nodiscard]] uint64_t dropped_irq_raises(unsigned line);

  // SMC proxy.
  void set_smc_handler(Smc_handler h);
  [[nodiscard]] std::vector<Smc_record> smc_log();

  void set_platform_flags(uint64_t flags);
  void set_memory_hooks(Memory_hooks hooks);

  // Memory. The sigma0 object (label -6) answers from the hooks' physical
  // model. A task given a RAM window owns every RAM page at `base` + its
  // RAM offset (the memory server, whose process maps RAM there).
  [[nodiscard]] Cap sigma0();
  [[nodiscard]] bool set_ram_window(Cap task, uint64_t base);
  // The next `count` sigma0 requests fail with IPC error `ipc_error`.
  void sigma0_fail_next(unsigned count, unsigned ipc_error);
  // The RAM pages the kernel has in the task's page list (not its window).
  [[nodiscard]] size_t task_pages(Cap task);
  // The RAM offset behind `vaddr` in the task, if the kernel knows one.
  [[nodiscard]] std::optional<uint64_t> task_page_ram(Cap task, uint64_t vaddr);
  // Maps machine capability `obj` into `task` at `index` (wiring after the
  // task's creation).
  [[nodiscard]] bool map_to_task(Cap obj, Cap task, l4_cap_idx_t index, unsigned rights = L4_CAP_FPAGE_RWS,
                                 unsigned obj_rights = 0);
  // Triggers an IRQ object (queued; returns at once, also on the loop thread).
  void trigger_irq(Cap irq);

  [[nodiscard]] Stats stats();
  [[nodiscard]] uint64_t clock_us() const;  // kernel time
  [[nodiscard]] uint64_t clock_scale_ppm() const;
  [[nodiscard]] int ram_fd() const;  // owned by the kernel
  [[nodiscard]] uint64_t ram_size() const;
  [[nodiscard]] int kip_fd() const;  // owned by the kernel

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host::kernel
