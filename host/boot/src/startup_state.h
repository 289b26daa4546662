// What a Startup holds; shared by its thread and the Machine-side calls.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <host_boot/startup.h>
#include <l4/sys/types.h>

namespace host::boot {

// Labels of the gates bound to the start-up program's thread (the kernel
// ORs the sender's rights into the two low bits): the signal gate, and the
// gates whose serving task was skipped, which answer -L4_ENOSYS at once.
inline constexpr l4_umword_t kSignalLabel = 0x5160;
inline constexpr l4_umword_t kUnservedLabel = 0x5170;

struct Startup::State {
  State(Machine &machine, Description desc, Startup_options opts)
      : m(machine), d(std::move(desc)), o(std::move(opts)) {}

  void log(int level, const std::string &line) const;

  Machine &m;
  const Description d;
  const Startup_options o;
  std::string boot_dir;                     // the one in force
  std::map<std::string, Obj_ref> gates;     // fixed after boot()
  std::map<std::string, Obj_ref> platform;  // fixed after boot()
  Obj_ref signal;
  Task_ref local;
  std::map<std::string, uint64_t> report_slots;  // gate name -> slot in `local`

  // Lock order: mu is a leaf lock; nothing is called with it held.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, Task_ref> tasks;  // guarded by mu
  uint64_t signals = 0;                   // guarded by mu
  bool ready_done = false;                // guarded by mu: the thread finished step 2
  std::string ready_error;                // guarded by mu: why it could not

  // Used by the start-up thread only.
  l4_cap_idx_t thread_cap = L4_INVALID_CAP;  // the thread in `local`, set before any step runs
  uint64_t next_slot = 0;                    // next free slot in `local` (set by boot())
  std::set<std::string> unserved;            // gates answered with -L4_ENOSYS

  std::atomic<bool> stop{false};
  pthread_t thread{};
  bool thread_started = false;  // written by boot() before any other thread looks
};

}  // namespace host::boot
