// ZorLoader::App_task: the loader's record of one started TA or secure
// driver.
//
// It owns every capability of the TA's task, creates the TA's own objects
// (region map, the "tee_server" and "ta_service" gates, log, scheduler),
// registers the TA with the secure storage server and serves the TA's
// parent protocol (label 0x4002) on Global::exception_server: the TA's
// runtime reports its exit there (signal 0; no reply).
//
// Locking: cleanup_lock_ guards the slots, the registration flags and the
// withdrawal; the exit report holds it across clean-up and the post of the
// exit semaphore, so an agent's own clean-up returns only after the report
// is done with the record.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>
#include <l4/sys/factory>
#include <l4/sys/task>
#include <l4/sys/thread>

#include <ta_config.h>
#include <tee_uuid.h>

#include "cap_ref.h"
#include "static_caps.h"

namespace ZorLoader {

enum App_state : unsigned { App_created = 0, App_started = 1, App_exited = 2 };

class App_task : public L4::Server_object_t<L4::Kobject> {
 public:
  // Takes the nine slots and registers the record in `registry` (whose
  // thread serves the parent protocol). Throws L4::Runtime_error(-12, ...).
  explicit App_task(L4Re::Util::Object_registry *registry);
  // Releases what is left, withdraws storage registrations still held and
  // leaves the registry.
  ~App_task() override;
  App_task(const App_task &) = delete;
  App_task &operator=(const App_task &) = delete;

  void add_ref();
  // Deletes the record when the last reference goes.
  void drop_ref();

  // The task's objects and its storage registration (the record's UUID and
  // settings must be in config() already). Throws L4::Runtime_error.
  void prepare_task();

  // The parent protocol.
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  // Withdraws the storage registrations and releases every slot (the task
  // goes with its slot), each once; leaves the registry. Idempotent.
  virtual void cleanup();

  // 0 when the exit was reported (at once if it was before), 16 when not
  // within about one second.
  int wait_exit();

  [[nodiscard]] const zor::Ta_config &config() const { return config_; }
  [[nodiscard]] zor::Ta_config &config() { return config_; }
  [[nodiscard]] unsigned state() const { return state_.load(std::memory_order_acquire); }
  // The task has ended: it reported its exit, or the kernel has ended it
  // without a report (killed from outside; its task capability names no
  // task any more), or its record was cleaned up. Asks the kernel until the
  // end has been seen once.
  [[nodiscard]] bool ended();
  // 0 -> 1 only; false when the state was not 0.
  bool mark_started();
  // The exit value the TA reported with signal 0.
  [[nodiscard]] std::uint64_t exit_value() const { return exit_value_.load(std::memory_order_acquire); }

  [[nodiscard]] L4::Cap<L4::Task> task_cap() const { return task_.get(); }
  [[nodiscard]] L4::Cap<L4::Thread> thread_cap() const { return thread_.get(); }
  [[nodiscard]] L4::Cap<void> tee_server_gate() const { return tee_server_.get(); }
  [[nodiscard]] L4::Cap<void> ta_service_gate() const { return ta_service_.get(); }
  [[nodiscard]] L4::Cap<void> region_map() const { return rm_.get(); }
  [[nodiscard]] L4::Cap<void> log() const { return log_.get(); }
  [[nodiscard]] L4::Cap<void> scheduler() const { return sched_.get(); }
  [[nodiscard]] L4::Cap<void> storage_file_gate() const { return sst_vfs_.get(); }
  [[nodiscard]] L4::Cap<void> storage_rpmb_gate() const { return sst_rpmb_.get(); }
  [[nodiscard]] bool file_registered() const { return file_registered_; }
  [[nodiscard]] bool rpmb_registered() const { return rpmb_registered_; }
  [[nodiscard]] const Static_ta_caps *static_caps() const { return static_caps_; }
  // The parent capability of the task (the record's gate).
  [[nodiscard]] L4::Cap<void> parent_gate() const { return obj_cap(); }

  // Storage registrations of `uuid` still held by any record.
  static unsigned storage_held(const TEE_UUID &uuid);
  // Waits up to `ms` milliseconds until storage_held(uuid) is 0.
  static bool wait_storage_released(const TEE_UUID &uuid, unsigned ms);

 private:
  void cleanup_locked();    // needs cleanup_lock_
  void withdraw_storage();  // needs cleanup_lock_
  void register_storage();  // during prepare_task

  std::atomic<std::uint64_t> refs_{0};
  L4Re::Util::Object_registry *registry_;
  Cap_ref<L4::Task> task_;
  Cap_ref<L4::Thread> thread_;
  Cap_ref<void> tee_server_;
  Cap_ref<void> ta_service_;
  Cap_ref<void> rm_;
  Cap_ref<void> log_;
  Cap_ref<void> sched_;
  Cap_ref<void> sst_vfs_;
  Cap_ref<void> sst_rpmb_;
  const Static_ta_caps *static_caps_ = nullptr;
  L4::Cap<void> user_factory_;    // the loader's memory allocator, when it is a factory
  L4::Cap<void> kernel_factory_;  // the loader's own factory
  bool file_registered_ = false;  // guarded by cleanup_lock_ after prepare_task
  bool rpmb_registered_ = false;
  unsigned held_kinds_ = 0;            // bit per kind actually registered; guarded by cleanup_lock_
  bool withdrawn_ = false;             // guarded by cleanup_lock_
  bool registered_ = false;            // in registry_; guarded by cleanup_lock_
  bool manager_gate_dropped_ = false;  // guarded by cleanup_lock_
  std::atomic<unsigned> state_{App_created};
  std::atomic<std::uint64_t> exit_value_{0};
  std::atomic<bool> exit_seen_{false};
  std::atomic<bool> ended_seen_{false};
  sem_t exit_sem_;
  std::mutex cleanup_lock_;
  zor::Ta_config config_{};
};

}  // namespace ZorLoader
