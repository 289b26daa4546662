// The normal world's TEE driver core.
//
// Start-up (start()): read the version record the secure side wrote at the
// start of the queue memory, write the three ring headers, then send
// command 65 (REE file buffer), 67/2 (register the shared-memory pool, once
// in the driver's life) and 66 (run the core-TEE stage), each awaited by its
// echo.
//
// Commands: every command-ring entry carries a token of ours in w2; the
// secure side echoes the entry unchanged into the out ring when it is done,
// and the echo with our token completes the caller that is waiting for it.
// Echoes arrive in any order. A caller whose time-out passes gets
// Status::timeout; what it handed to the secure side (its message record and
// buffers) stays allocated until the late echo arrives, so the pool never
// hands out memory the secure side may still write.
//
// Agent requests: out-ring entries with code 68 go to the Agent_sink on the
// driver's agent threads (one for REE file, one for REE time); the answer
// goes into the synchronous ring with the request's sub-type and token,
// and the interrupt is raised.
//
// Ring capacity: the format has no shared consumer index, so the driver
// bounds what it has in flight: at most in_flight_limit() commands without
// echo. The command ring then never holds more entries than it can, and the
// out ring (our echoes plus at most one file and one time request) always
// keeps two slots that Nq_consumer needs to detect a lap.
//
// Threads: a receiver thread reads the out ring at every doorbell the
// transport reports and at least every poll_interval; whoever learns of a
// doorbell first-hand may call doorbell() instead, which reads the out ring
// on its own thread (one thread reads the ring at a time; a doorbell that
// comes while another thread reads makes that thread read again, so
// doorbell() never waits for it). It completes there the callers that
// still spin for their echo, and hands the wake-up of blocked callers and
// agent threads to the receiver thread (it says so: the transport's
// doorbell then wakes the receiver), so that a busy doorbell thread pays
// at most one wake-up per doorbell: when the only wake-up to do is that of
// one blocked caller, it wakes that caller itself instead of the receiver. Two agent threads; any number of
// callers, whose waits for their echo spin briefly before they block (host/sched). stop() may run at any time
// and makes every call return soon; destroy the driver only when no call is in progress.
//
// Loss of the secure side: secure_side_lost() (the machine saw a core
// service die) fails every caller waiting for an echo and every later call
// at once with Status::secure_side_lost; what the waiting callers handed
// over stays allocated, as after a time-out. There is no way back: on a
// device the secure world is gone too.
// Lock order: start_mu_, then mu_, then cmd_mu_ or sync_mu_ (never both);
// mu_ before the pool's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ree_driver/nq_ring.h"
#include "ree_driver/optee_msg.h"
#include "ree_driver/queue_layout.h"
#include "ree_driver/shm_pool.h"
#include "ree_driver/status.h"
#include "ree_driver/transport.h"

namespace ree_driver {

struct Driver_config {
  Region queue_memory;
  Region pool;                   // the shared-memory pool; its size must fit 32 bits
  uint64_t ree_buffer_phys = 0;  // REE file buffer for command 65; size 0: not sent
  uint32_t ree_buffer_size = 0;
  std::chrono::milliseconds request_timeout{30'000};      // commands and client requests
  std::chrono::milliseconds start_timeout{10'000};        // commands 65 and 67/2
  std::chrono::milliseconds core_stage_timeout{120'000};  // command 66
  std::chrono::milliseconds poll_interval{10};            // out ring looked at without doorbell too
  std::function<void(std::string_view)> log;              // operator log; default: standard error
};

struct Driver_stats {
  Nq_consumer_stats out_ring;
  uint64_t commands = 0;      // command-ring entries written
  uint64_t echoes = 0;        // echoes matched to a command
  uint64_t stray_echoes = 0;  // out-ring entries with no command of that token
  uint64_t bad_echoes = 0;    // our token, other words
  uint64_t timeouts = 0;      // callers that gave up waiting
  uint64_t late_echoes = 0;   // echoes that arrived after their caller gave up
  uint64_t file_requests = 0;
  uint64_t time_requests = 0;
  uint64_t unknown_requests = 0;  // code 68 with another sub-type (not answered)
  uint64_t dropped_requests = 0;  // more requests queued than the secure side can have sent
  uint64_t in_flight = 0;         // commands without echo now (never echoed once the secure side is lost)
  uint64_t lost_requests = 0;     // calls failed because the secure side was lost
  uint64_t max_in_flight = 0;     // high-water mark of in_flight
};

class Tee_driver_core {
 public:
  Tee_driver_core(Driver_config config, Transport &transport, Agent_sink &agent);
  ~Tee_driver_core();  // stop()
  Tee_driver_core(const Tee_driver_core &) = delete;
  Tee_driver_core &operator=(const Tee_driver_core &) = delete;

  // The start-up sequence. version_not_ready / bad_version / bad_layout
  // leave the driver as it was (start may be called again); any later
  // failure is final (Status::failed from then on). Call it after the
  // secure side reported its start-up done.
  [[nodiscard]] Status start();
  [[nodiscard]] bool running() const;
  [[nodiscard]] std::string version() const;  // empty before start

  // One command-ring entry, w2 replaced by our token; returns the echo.
  // Refused (bad_argument): code 68 (an agent answer belongs to the
  // synchronous ring) and 67/2 (the pool is registered by start() only).
  [[nodiscard]] Result<nq::Entry> command(const nq::Entry &e);
  [[nodiscard]] Result<nq::Entry> command(const nq::Entry &e, std::chrono::milliseconds timeout);

  // Client requests through OP-TEE messages (command 67/0). params: at most
  // four; outputs are copied back on success of the exchange (the TEE's
  // result may still be an error).
  [[nodiscard]] Result<Tee_outcome> open_session(const Tee_uuid &ta, const Login &login,
                                                 std::span<Tee_param> params);
  [[nodiscard]] Result<Tee_outcome> invoke(uint32_t session, uint32_t func, std::span<Tee_param> params);
  [[nodiscard]] Result<Tee_outcome> close_session(uint32_t session);

  [[nodiscard]] Shm_pool &pool() { return pool_; }
  [[nodiscard]] Driver_stats stats() const;
  [[nodiscard]] uint64_t in_flight_limit() const { return in_flight_limit_; }

  // Ends the threads and fails every waiting caller with Status::stopped.
  // Idempotent.
  void stop();

  // The secure side rang the out-ring doorbell: reads the out ring now, on
  // the calling thread. Takes the driver's locks only for short steps and
  // never waits for another reader or a caller, so the kernel's loop may
  // call it. Wakes one blocked caller itself when that is all there is to
  // wake. True when the receiver thread has wake-ups to do: ring the
  // transport's doorbell then. Before start() it does nothing (false).
  [[nodiscard]] bool doorbell();

  // The secure side has gone for good: fails every waiting caller and
  // every later call with Status::secure_side_lost. Idempotent.
  void secure_side_lost();
  [[nodiscard]] bool lost() const;

 private:
  enum class State { idle, starting, running, failed, stopped, lost };
  struct Pending;
  class Agent_worker;

  [[nodiscard]] Status check_usable() const;
  [[nodiscard]] Result<nq::Entry> issue(nq::Entry e, std::chrono::milliseconds timeout,
                                        std::shared_ptr<const void> keep);
  [[nodiscard]] Result<Tee_outcome> run(Result<Optee_request> request, std::span<Tee_param> params);
  void receive_loop();
  // drain() by one thread at a time, again while doorbells come;
  // on_doorbell: the wake-ups of blocked threads are left to hand_off().
  void read_out_ring(bool on_doorbell);
  void drain(bool on_doorbell);
  void hand_off();  // the receiver thread's share of a doorbell
  void on_echo(const nq::Entry &e, bool on_doorbell);
  void on_request(const nq::Entry &e, bool on_doorbell);
  void answer(const nq::Entry &e);
  void log(std::string_view text) const;
  void log_limited(uint64_t count, std::string_view text) const;

  const Driver_config config_;
  Transport &transport_;
  Agent_sink &agent_;
  Status layout_status_ = Status::ok;
  Queue_layout layout_{};
  Shm_pool pool_;  // outlives every Pending below
  uint64_t in_flight_limit_ = 0;

  std::mutex start_mu_;  // start()'s set-up (rings, threads) against stop()

  mutable std::mutex mu_;
  State state_ = State::idle;                             // guarded by mu_
  std::string version_;                                   // guarded by mu_
  uint64_t next_token_ = 1;                               // guarded by mu_
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;  // by token; guarded by mu_
  std::condition_variable slot_cv_;                       // in_flight below the limit, or stopping
  std::vector<std::shared_ptr<const void>> quarantine_;   // records of bad echoes; guarded by mu_
  std::vector<std::shared_ptr<Pending>> woken_later_;     // echoed, blocked callers; guarded by mu_
  std::vector<nq::Entry> requests_later_;                 // for blocked agent threads; guarded by mu_
  Driver_stats stats_;                                    // guarded by mu_
  bool stopping_ = false;                                 // guarded by mu_
  bool lost_ = false;                                     // guarded by mu_
  std::atomic<bool> stop_seen_{false};                    // stopping_ or lost_, for spinning callers

  std::mutex cmd_mu_;  // guards cmd_
  std::optional<Nq_producer> cmd_;
  std::mutex sync_mu_;  // guards sync_
  std::optional<Nq_producer> sync_;
  std::optional<Nq_consumer> out_;      // read_out_ring() only
  std::atomic<bool> out_ready_{false};  // out_ is set (start() got that far)
  std::atomic<uint64_t> readers_{0};    // read_out_ring() requests not yet served

  std::unique_ptr<Agent_worker> file_worker_;
  std::unique_ptr<Agent_worker> time_worker_;
  std::thread receiver_;
};

}  // namespace ree_driver
