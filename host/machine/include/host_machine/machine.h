// The machine: the emulated kernel with its objects, booted inside this
// process. Tasks are processes the kernel starts; local tasks let threads
// of this process act as kernel threads (whole-system tests use that to
// play a task).
//
// Every member is thread-safe. Calls that touch kernel state run on the
// kernel's loop thread (the caller waits), except raise_irq_line, which is
// queued and returns at once. The SMC handler runs on the loop thread: it
// may call members of this class, but must not wait for a task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <host_kernel/kernel.h>
#include <host_memory/layout.h>
#include <host_memory/memory.h>

namespace host {

using kernel::Local_thread;
using kernel::Smc_handler;
using kernel::Smc_record;
using kernel::Task_exit;

// A machine-side reference to a kernel object (a capability of the
// machine's own table). Copies name the same capability.
struct Obj_ref {
  kernel::Cap cap = L4_INVALID_CAP;
  bool valid() const { return l4_is_valid_cap(cap); }
};

struct Task_ref {
  kernel::Cap cap = L4_INVALID_CAP;
  bool valid() const { return l4_is_valid_cap(cap); }
};

// A named capability for the initial-capability list of a task.
struct Named_obj {
  std::string name;  // at most 16 bytes
  Obj_ref obj;
  unsigned rights = L4_CAP_FPAGE_RWS;
  unsigned obj_rights = 0;  // e.g. L4_FPAGE_C_OBJ_RIGHTS to let the task bind a gate
  uint64_t flags = 0;
};

struct Task_spec {
  std::string program;            // executable path
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // "NAME=value" on top of this process's environment
  std::vector<Named_obj> caps;    // at slots 16, 17, ... in the order given
  std::optional<Obj_ref> parent;  // at L4_BASE_PARENT_CAP
  bool icu = false;               // the ICU at L4_BASE_ICU_CAP
  std::string tag;                // log tag (default: the program's base name)
};

struct Machine_config {
  std::string work_dir;  // empty: a fresh temporary directory, removed at the end
  uint64_t ram_size = 64ull << 20;
  size_t max_objects = 1u << 16;    // live factory-made objects
  size_t max_cap_slots = 1u << 16;  // per task
  double clock_scale = 0;           // 0: L4HOST_CLOCK_SCALE or real time
  std::optional<bool> ktrace;       // unset: L4HOST_KTRACE=1
  std::optional<bool> echo_log;     // unset: L4HOST_LOG_ECHO=1
  Smc_handler smc_handler;          // unset: stand-in table
  std::vector<std::pair<uint32_t, std::array<uint64_t, 4>>> smc_table;
  memory::Layout memory_layout;      // physical map of RAM (empty ranges: default split)
  std::string rom_dir;               // boot directory served as "rom" (empty: none)
  size_t task_log_bytes = 1u << 20;  // log kept per task, the latest lines (log_lines)
};

class Machine {
 public:
  explicit Machine(Machine_config config = {});
  ~Machine();  // kills every task and stops the kernel
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Tasks. An invalid reference means the task description named an
  // unknown object.
  [[nodiscard]] Task_ref create_task(const Task_spec &spec);
  [[nodiscard]] bool start(Task_ref task);
  [[nodiscard]] Task_ref create_local_task(const Task_spec &spec);
  // A new kernel thread of a local task for the calling thread (the first
  // one is the main thread). The caller installs the connection, e.g. with
  // the runtime's host_runtime_adopt_thread(fd, cap), or speaks the wire
  // protocol on it itself; closing fd ends the kernel thread.
  [[nodiscard]] std::optional<Local_thread> attach_current_thread(Task_ref task);
  void kill(Task_ref task);
  [[nodiscard]] bool alive(Task_ref task);
  [[nodiscard]] std::optional<Task_exit> wait_exit(Task_ref task, std::chrono::milliseconds timeout);
  [[nodiscard]] int pid(Task_ref task);
  // The latest lines the task logged through the kernel, oldest first:
  // Machine_config::task_log_bytes at most (1 MiB by default), each line
  // counted with its text and 32 bytes; older lines are given up.
  [[nodiscard]] std::vector<std::string> log_lines(Task_ref task);

  // Calls `on_end` once, on a thread of its own, when `task` ends (exit,
  // crash or kill); not at all when the watch goes first. Destroy the
  // watch before the machine.
  class Task_watch {
   public:
    Task_watch(Machine &m, Task_ref task, std::function<void(const Task_exit &)> on_end);
    ~Task_watch();  // waits for a running on_end
    Task_watch(const Task_watch &) = delete;
    Task_watch &operator=(const Task_watch &) = delete;

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };
  [[nodiscard]] std::unique_ptr<Task_watch> watch_task(Task_ref task,
                                                       std::function<void(const Task_exit &)> on_end);

  // Objects for wiring.
  [[nodiscard]] Obj_ref create_gate(uint64_t label = 0);
  [[nodiscard]] Obj_ref create_semaphore();
  [[nodiscard]] Obj_ref create_irq();
  [[nodiscard]] Obj_ref icu();
  [[nodiscard]] Obj_ref smc();
  [[nodiscard]] Obj_ref task_obj(Task_ref task) { return Obj_ref{task.cap}; }
  void release(Obj_ref obj);

  void raise_irq_line(unsigned line);
  [[nodiscard]] uint64_t dropped_irq_raises(unsigned line);
  void set_smc_handler(Smc_handler h);
  [[nodiscard]] std::vector<Smc_record> smc_log();
  void set_platform_flags(uint64_t flags);

  // Memory: every task finds the memory allocator at L4_BASE_MEM_ALLOC_CAP.
  // sigma0 and the "rom" namespace are for the tasks the wiring names.
  [[nodiscard]] Obj_ref mem_alloc() { return Obj_ref{memory_->mem_alloc()}; }
  [[nodiscard]] Obj_ref sigma0() { return Obj_ref{memory_->sigma0()}; }
  [[nodiscard]] Obj_ref rom() { return Obj_ref{memory_->rom()}; }
  [[nodiscard]] memory::Memory &memory() { return *memory_; }

  [[nodiscard]] kernel::Kernel &kernel() { return kernel_; }
  [[nodiscard]] const std::string &work_dir() const { return work_dir_.path; }

 private:
  static kernel::Config kernel_config(const Machine_config &c);
  kernel::Task_desc desc(const Task_spec &spec, bool local) const;

  // The work directory; one the machine made itself is removed after the
  // kernel (and with it every task process) has gone.
  struct Work_dir {
    explicit Work_dir(const std::string &want);
    ~Work_dir();
    Work_dir(const Work_dir &) = delete;
    Work_dir &operator=(const Work_dir &) = delete;
    std::string path;
    bool owned = false;
  };

  Work_dir work_dir_;
  kernel::Kernel kernel_;
  std::unique_ptr<memory::Memory> memory_;  // goes before the kernel
};

}  // namespace host
