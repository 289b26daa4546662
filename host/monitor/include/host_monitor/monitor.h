// The secure monitor behind the kernel's SMC proxy.
//
// The kernel hands every SMC to Monitor::call: x0 (function identifier in
// its low 32 bits) and x1..x7 in, x0..x3 out. The monitor answers the
// identifiers of smc_ids.h, refuses every other one with
// smc::kUnknownFunction, and records every call.
//
// What only the normal world knows (where its queue memory is, which
// interrupt it raises) it asks through the provider callbacks; what it must
// tell the normal world (doorbell, start-up result, message 69) it tells
// through the notification callbacks. Callbacks run on the caller's thread
// with no lock of the monitor held, so they may use the observation API;
// SMCs from several threads may run the same callback at the same time.
//
// Thread safety: call() and every observation may run on any thread at the
// same time. One mutex (mu_) guards the monitor's state; the call log is a
// lock-free ring of its own, so that a poll (0x33000000, from every poller
// of the secure side, the most frequent call) is numbered, counted and
// recorded without taking any lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <host_monitor/boot_blocks.h>
#include <host_monitor/provisioning.h>
#include <host_monitor/ram_window.h>
#include <host_monitor/smc_ids.h>

namespace host {

struct Queue_memory {
  uint64_t address = 0;  // physical
  uint64_t size = 0;     // bytes
};

inline constexpr size_t kMaxRecordLimit = size_t(1) << 20;

struct Monitor_config {
  // Identity and keys: from load_or_create_provisioning, or fixed in tests.
  Provisioning provisioning;
  // Secure RAM for the boot parameter and key blocks; it must hold one
  // whole 4 KiB page, which the monitor owns from construction on.
  Ram_window boot_ram;
  // Override the provisioning's RPMB flags when set.
  std::optional<bool> virtual_rpmb;
  std::optional<bool> rpmb_key_programmed;

  // Providers. Unset: the values of set_queue_memory / set_notification_irq
  // (initially no queue memory, {0, 0}, and no interrupt, -1).
  std::function<Queue_memory()> queue_memory;
  std::function<int64_t()> notification_irq;

  // Notifications. Unset: nothing beyond the recording.
  std::function<void()> on_doorbell;  // the out ring has new entries
  std::function<void()> on_startup_done;
  std::function<void()> on_startup_failed;
  std::function<void(unsigned value)> on_message69;  // value 1 or 0

  unsigned log_level = 3;  // until the first 0x10 call
  // Records kept for observation (at most kMaxRecordLimit); older ones are
  // dropped (counts stay exact).
  size_t record_limit = 1u << 16;
  // Time stamps of the records in microseconds. Unset: a steady clock that
  // starts at 0 at construction.
  std::function<uint64_t()> clock_us;
};

// One SMC as the monitor saw and answered it.
struct Monitor_record {
  uint64_t seq = 0;               // number of the call, from 0
  uint64_t time_us = 0;           // Monitor_config::clock_us at the call
  std::array<uint64_t, 8> in{};   // x0..x7
  std::array<uint64_t, 4> out{};  // x0..x3
  uint32_t fid() const { return static_cast<uint32_t>(in[0]); }
};

enum class Irq_route { fiq, irq };

struct Line_routing {
  Irq_route route = Irq_route::irq;
  bool ppi = false;       // set by the PPI identifiers
  uint32_t argument = 0;  // x2 of 0xB200000D / 0xB200000E; 0 for PPIs
};

enum class Startup_state { pending, done, failed };

class Monitor {
 public:
  // Throws std::invalid_argument with check_config's text when the
  // configuration is unusable.
  explicit Monitor(Monitor_config config);
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

  // Empty when `c` is usable; otherwise what is wrong with it.
  [[nodiscard]] static std::string check_config(const Monitor_config &c);

  // One SMC: in = x0..x7, out = x0..x3.
  void call(const uint64_t in[8], uint64_t out[4]);

  // Normal-world answers used while the providers are unset.
  void set_queue_memory(Queue_memory q);
  void set_notification_irq(int64_t irq);

  // Observation.
  [[nodiscard]] std::vector<Monitor_record> records() const;  // oldest first
  [[nodiscard]] std::vector<Monitor_record> records(uint32_t fid) const;
  [[nodiscard]] uint64_t call_count() const;
  // Calls of `fid`; exact for the first 1024 distinct identifiers seen.
  [[nodiscard]] uint64_t call_count(uint32_t fid) const;
  [[nodiscard]] uint64_t dropped_records() const;
  [[nodiscard]] uint64_t poll_count() const;      // 0x33000000, from every poller
  [[nodiscard]] uint64_t doorbell_count() const;  // 0x33000002
  [[nodiscard]] Startup_state startup_state() const;
  [[nodiscard]] std::optional<unsigned> last_message69() const;
  [[nodiscard]] std::optional<Line_routing> routing(unsigned line) const;
  // Whether a device interrupt on `line` goes to the secure side now: it is
  // routed as FIQ (0xB200000D or, for a PPI, 0xB2000013). Every line starts
  // as the normal world's IRQ.
  [[nodiscard]] bool routed_to_secure(unsigned line) const;
  [[nodiscard]] uint64_t sgi_count(unsigned line) const;
  [[nodiscard]] unsigned log_level() const;
  // Blocks until `fid` was called at least `count` times in all; false
  // when `timeout` passed first.
  [[nodiscard]] bool wait_for_calls(uint32_t fid, uint64_t count, std::chrono::milliseconds timeout) const;

  // Fixed at construction.
  [[nodiscard]] const Provisioning &provisioning() const { return cfg_.provisioning; }
  [[nodiscard]] uint64_t boot_arg_phys() const { return placement_.arg_phys; }
  [[nodiscard]] uint64_t boot_key_phys() const { return placement_.key_phys; }
  [[nodiscard]] bool virtual_rpmb() const { return virtual_rpmb_; }
  [[nodiscard]] bool rpmb_key_programmed() const { return rpmb_key_programmed_; }

 private:
  using Answer = std::array<uint64_t, 4>;
  using Args = std::array<uint64_t, 8>;

  Answer dispatch(uint32_t fid, const Args &x);
  Answer op_queue_memory();
  Answer op_notification_irq();
  Answer op_startup(Startup_state s);
  Answer op_route(const Args &x, Irq_route route, bool ppi);
  Answer op_trigger_sgi(const Args &x);
  Answer op_log_level(const Args &x);
  Answer op_boot_params() const;
  Answer op_rpmb_virt_flag() const;
  Answer op_root_of_trust(const Args &x) const;
  void record(const Args &in, const Answer &out);
  [[nodiscard]] std::vector<Monitor_record> log_snapshot() const;
  void notify(uint32_t fid);

  // One record of the call log (zero pages until written). `version` is
  // 2 * (seq + 1) once the record of call `seq` is written and odd while it
  // is being written; every word is accessed through std::atomic_ref, so a
  // reader racing a writer sees a torn record, which it reads again.
  struct Log_slot {
    uint64_t version;
    uint64_t time_us;
    uint64_t in[8];
    uint64_t out[4];
  };
  struct Log_deleter {
    size_t bytes;
    void operator()(Log_slot *p) const;
  };

  // Immutable after construction.
  const Monitor_config cfg_;
  Boot_placement placement_;
  bool virtual_rpmb_;
  bool rpmb_key_programmed_;
  std::chrono::steady_clock::time_point start_;

  mutable std::mutex mu_;
  mutable std::condition_variable calls_cv_;         // signalled for each call (mu_ taken when waited on)
  Queue_memory queue_memory_;                        // guarded by mu_
  int64_t notification_irq_ = -1;                    // guarded by mu_
  std::unordered_map<uint32_t, uint64_t> counts_;    // guarded by mu_; all but polls
  Startup_state startup_ = Startup_state::pending;   // guarded by mu_
  std::optional<unsigned> last_message69_;           // guarded by mu_
  std::map<unsigned, Line_routing> routing_;         // guarded by mu_
  std::array<uint64_t, smc::kSgiEnd> sgi_counts_{};  // guarded by mu_
  unsigned log_level_;                               // guarded by mu_

  // The call log, without mu_: call `seq` is written to slot seq % slots_.
  // A reader takes the last record_limit calls; the slots beyond them give
  // callers room while a reader copies.
  size_t slots_ = 0;
  std::unique_ptr<Log_slot, Log_deleter> log_;
  std::atomic<uint64_t> seq_{0};              // calls so far
  std::atomic<uint64_t> polls_{0};            // of them polls
  mutable std::atomic<unsigned> waiters_{0};  // threads in wait_for_calls
};

}  // namespace host
