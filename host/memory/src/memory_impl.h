// The state of a Memory, shared by its API (any thread), the kernel's
// memory hooks (the kernel's loop thread) and the server (its own thread).
//
// Lock order: released_mu, then nothing; log_mu, then nothing; the pools'
// own locks, then nothing. No lock is held across an IPC or a kernel call.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <host_kernel/log_ring.h>
#include <host_memory/layout.h>
#include <host_memory/memory.h>
#include <host_memory/page_pool.h>
#include <host_memory/ram_view.h>

namespace host::memory {

// Capability slots of the memory task (its initial capabilities).
inline constexpr uint64_t kSlotMemAlloc = L4_BASE_FIRST_FREE_SLOT;
inline constexpr uint64_t kSlotRom = L4_BASE_FIRST_FREE_SLOT + 1;
inline constexpr uint64_t kSlotWake = L4_BASE_FIRST_FREE_SLOT + 2;
// Label of the wake-up IRQ (objects are at least 8-byte aligned: no clash).
inline constexpr l4_umword_t kWakeLabel = 0x1004;

struct Memory_impl {
  Memory_impl(kernel::Kernel &k, Config c);
  ~Memory_impl();

  void start();
  void stop();
  static void *thread_main(void *arg);
  void serve();

  // Hooks (kernel loop thread).
  void on_gate_deleted(uint64_t task_id, uint64_t label);

  // Frees pages: zeroes them and returns them to their pool.
  void free_extents(const std::vector<Extent> &e, bool secure);

  kernel::Kernel &k;
  Config cfg;
  Phys_map map;
  Ram_view view;
  Page_pool secure, nonsecure;
  int rom_dir = -1;

  kernel::Cap task = L4_INVALID_CAP;
  uint64_t task_id = 0;
  kernel::Cap ma_gate = L4_INVALID_CAP, rom_gate = L4_INVALID_CAP, wake_irq = L4_INVALID_CAP;

  // Gates the kernel reported deleted, for the server.
  std::mutex released_mu;
  std::condition_variable released_cv;
  std::vector<uint64_t> released;  // labels, guarded by released_mu
  uint64_t released_seen = 0;      // reported so far, guarded by released_mu
  uint64_t released_done = 0;      // served so far, guarded by released_mu
  uint64_t ping_asked = 0;         // settle() asks the server to come round,
  uint64_t ping_done = 0;          // and it has; both guarded by released_mu

  std::atomic<size_t> n_ds{0}, n_rm{0}, n_log{0}, n_sched{0};

  mutable std::mutex log_mu;
  Log_ring<Log_line> logs;  // guarded by log_mu

  pthread_t thread{};
  bool thread_started = false;
  std::atomic<bool> stopping{false};
  std::mutex ready_mu;
  std::condition_variable ready_cv;
  bool ready = false;       // guarded by ready_mu
  std::string ready_error;  // guarded by ready_mu
};

}  // namespace host::memory
