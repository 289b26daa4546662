// The notification-queue dispatcher: the thread that drains the two
// inbound rings when the normal world raises the interrupt, the worker pool
// that runs the command handlers, and the append to the out ring with its
// doorbell.
//
// Threads: the dispatcher thread (drains, runs synchronous handlers), the
// pool threads (command handlers, echoes), the interrupt thread
// (wake_dispatcher) and the services that post requests (append_out_entry).
//
// Lock order: a service's wait lock, then out_lock_, then the out ring's
// lock (Rings::out_lock). out_lock_ is held across the doorbell so that
// appends and doorbells of different writers do not interleave.
//
// The handler tables are filled before init() and only read afterwards;
// the rings are published by init() with release and read with acquire.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <l4/sys/types.h>

#include "binary_semaphore.h"
#include "nq_ring.h"
#include "nq_wire.h"
#include "queue_memory.h"
#include "worker_pool.h"

namespace qvgate {

class Nq_dispatcher {
 public:
  using Handler_fn = std::function<void(const Nq_entry &)>;
  using Doorbell_fn = std::function<void()>;

  // One row of a handler table. Reply flag 1: the entry is echoed into the
  // out ring after the handler has returned.
  struct Nq_handler {
    uint64_t code = 0;
    int32_t reply = 0;
    Handler_fn fn;
  };

  // The process-wide dispatcher. The first call creates it and starts its
  // thread; thread_running() tells whether that worked. The doorbell is
  // SMC 0x33000002.
  static Nq_dispatcher &instance();

  // A dispatcher without a thread of its own (drain() is called by hand).
  explicit Nq_dispatcher(Doorbell_fn doorbell);
  ~Nq_dispatcher();
  Nq_dispatcher(const Nq_dispatcher &) = delete;
  Nq_dispatcher &operator=(const Nq_dispatcher &) = delete;

  // Handler tables (before init() only). Lookup takes the first row whose
  // code equals the entry's w0.
  void add_async(uint64_t code, int32_t reply, Handler_fn fn);
  void add_sync(uint64_t code, int32_t reply, Handler_fn fn);

  // Starts the pool with `workers` threads and sets the three rings.
  // Returns 0, or -22 when a region cannot hold a ring (checked before).
  int init(int workers, const Queue_regions &regions);

  // One wake-up: the synchronous ring inline, then every command entry to
  // the pool. Before init() only logs that it is not ready.
  void drain();

  // Writes the entry into the out ring and rings the normal world. False
  // when the out ring is not set up or its header is bad (nothing written,
  // no doorbell).
  [[nodiscard]] bool append_out_entry(const Nq_entry &e);

  // The tables as filled (for inspection).
  [[nodiscard]] const std::vector<Nq_handler> &async_table() const { return async_; }
  [[nodiscard]] const std::vector<Nq_handler> &sync_table() const { return sync_; }

  [[nodiscard]] bool ready() const { return ready_.load(std::memory_order_acquire); }
  [[nodiscard]] bool rings_set() const { return rings_.load(std::memory_order_acquire) != nullptr; }
  [[nodiscard]] bool thread_running() const { return thread_started_; }

  // The notification interrupt's handler: wakes the process-wide
  // dispatcher (waiting until it receives), if its thread runs.
  static void wake_dispatcher(void *unused);

 private:
  struct Rings;

  [[nodiscard]] bool start_thread();
  static void *run_main(void *self);
  [[noreturn]] void run();
  void run_task(const Nq_entry &e);
  [[nodiscard]] const Nq_handler *find(const std::vector<Nq_handler> &table, uint64_t code) const;

  std::vector<Nq_handler> async_;  // written before init() only
  std::vector<Nq_handler> sync_;   // written before init() only
  std::unique_ptr<Worker_pool> pool_;
  std::unique_ptr<Rings> rings_owner_;
  std::atomic<Rings *> rings_{nullptr};  // published by init()
  std::mutex out_lock_;                  // around append + doorbell
  Doorbell_fn doorbell_;
  pthread_t thread_{};
  bool thread_started_ = false;
  Binary_semaphore start_lock_{false};  // opened by the dispatcher thread once it runs
  std::atomic<l4_cap_idx_t> thread_cap_{L4_INVALID_CAP};
  std::atomic<bool> ready_{false};  // the dispatcher thread runs
};

}  // namespace qvgate
