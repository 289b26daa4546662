#include "ree_driver/driver_core.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include <host_sched/spin.h>

#include "agent_thread.h"

namespace ree_driver {

namespace {

using Clock = std::chrono::steady_clock;

// Counts waiting entries per worker. The one being handled has already left the queue, so one
// running plus four waiting fit and the next is dropped.
constexpr size_t kAgentQueueLimit = 4;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;

// Compares w0 to w5 only; the two unused words may differ, which Entry's own operator== would not
// allow.
bool same_command(const nq::Entry &sent, const nq::Entry &echo) {
  return sent.code == echo.code && sent.sub == echo.sub && sent.token == echo.token &&
         sent.arg1 == echo.arg1 && sent.arg2 == echo.arg2 && sent.arg3 == echo.arg3;
}

bool power_of_two(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// How long a caller's wait for its echo spins (per calling thread).
constinit thread_local host::sched::Spin_budget t_echo_spin;

// A steady-clock time as CLOCK_MONOTONIC nanoseconds (the same clock).
uint64_t monotonic_ns(Clock::time_point t) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

class Tee_driver_core::Agent_worker : public Agent_thread {
 public:
  using Agent_thread::Agent_thread;
};

struct Tee_driver_core::Pending {
  nq::Entry sent{};
  std::optional<nq::Entry> echo;
  std::atomic<bool> echoed{false};   // echo is set, for the caller's spin
  bool blocked = false;              // the caller sleeps on cv; guarded by mu_
  bool abandoned = false;            // the caller gave up; the echo frees `keep`
  std::shared_ptr<const void> keep;  // what the secure side may still use
  std::condition_variable cv;        // echo arrived or stopping; waits on mu_
};

Tee_driver_core::Tee_driver_core(Driver_config config, Transport &transport, Agent_sink &agent)
    : config_(std::move(config)), transport_(transport), agent_(agent), pool_(config_.pool) {
  auto layout =
      split_queue_memory(config_.queue_memory.base, config_.queue_memory.size, config_.queue_memory.phys);
  if (!layout) {
    layout_status_ = layout.status();
  } else {
    layout_ = *layout;
    const uint64_t cmd_cap = ring_capacity_for(layout_.ring(Ring_id::command).size);
    const uint64_t out_cap = ring_capacity_for(layout_.ring(Ring_id::out).size);
    in_flight_limit_ = std::min(cmd_cap - 1, out_cap - 4);
  }
  if (!pool_.ok() || config_.pool.size > std::numeric_limits<uint32_t>::max())
    layout_status_ = Status::bad_layout;
}

Tee_driver_core::~Tee_driver_core() {
  stop();
}

Status Tee_driver_core::start() {
  std::unique_lock<std::mutex> start_guard(start_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    switch (state_) {
      case State::idle:
        break;
      case State::failed:
        return Status::failed;
      case State::stopped:
        return Status::stopped;
      case State::lost:
        return Status::secure_side_lost;
      default:
        return Status::already_started;
    }
  }
  if (layout_status_ != Status::ok) return layout_status_;
  auto version = read_version_record(layout_);
  if (!version) return version.status();

  auto cmd = Nq_ring::format(layout_.ring(Ring_id::command));
  auto out = Nq_ring::format(layout_.ring(Ring_id::out));
  auto sync = Nq_ring::format(layout_.ring(Ring_id::sync));
  if (!cmd || !out || !sync) return Status::bad_layout;
  cmd_.emplace(*cmd);
  out_.emplace(*out);
  sync_.emplace(*sync);
  out_ready_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return Status::stopped;
    version_ = std::move(version.value());
    state_ = State::starting;
  }

  file_worker_ = std::make_unique<Agent_worker>(
      [this](const nq::Entry &e) {
        try {
          agent_.ree_file_request();
        } catch (const std::exception &ex) {
          log(std::string("REE file request failed: ") + ex.what());
        }
        answer(nq::Entry{nq::kAgentRequest, nq::kAgentFile, e.token, 0, 0, 0, 0, 0});
      },
      kAgentQueueLimit);
  time_worker_ = std::make_unique<Agent_worker>(
      [this](const nq::Entry &e) {
        const Ree_clock clock = e.arg1 == nq::kTimeUptime ? Ree_clock::uptime : Ree_clock::wall_clock;
        Ree_time t{};
        try {
          t = agent_.ree_time(clock);
        } catch (const std::exception &ex) {
          log(std::string("REE time request failed: ") + ex.what());
        }
        t.seconds += t.nanoseconds / kNanosPerSecond;
        t.nanoseconds %= kNanosPerSecond;
        answer(nq::Entry{nq::kAgentRequest, nq::kAgentTime, e.token, e.arg1, t.seconds, t.nanoseconds, 0, 0});
      },
      kAgentQueueLimit);
  receiver_ = std::thread([this] { receive_loop(); });
  start_guard.unlock();  // stop() may now end the sequence below at any step

  struct Step {
    nq::Entry entry;
    std::chrono::milliseconds timeout;
    const char *what;
  };
  std::vector<Step> steps;
  if (config_.ree_buffer_size != 0)
    steps.push_back(
        {{nq::kReeBuffer, nq::kReeBufferSub, 0, config_.ree_buffer_phys, config_.ree_buffer_size, 0, 0, 0},
         config_.start_timeout,
         "REE file buffer (65)"});
  steps.push_back(
      {{nq::kClientApi, nq::kClientApiRegisterPool, 0, config_.pool.phys, config_.pool.size, 0, 0, 0},
       config_.start_timeout,
       "pool registration (67/2)"});
  steps.push_back(
      {{nq::kCoreTeeStage, 0, 0, 0, 0, 0, 0, 0}, config_.core_stage_timeout, "core-TEE stage (66)"});

  for (const Step &s : steps) {
    auto echo = issue(s.entry, s.timeout, nullptr);
    if (!echo) {
      log(std::string("start-up failed at ") + s.what + ": " + to_string(echo.status()));
      std::lock_guard<std::mutex> g(mu_);
      if (state_ == State::starting) state_ = State::failed;
      return echo.status();
    }
  }
  std::lock_guard<std::mutex> g(mu_);
  if (state_ != State::starting) return lost_ ? Status::secure_side_lost : Status::stopped;
  state_ = State::running;
  return Status::ok;
}

bool Tee_driver_core::running() const {
  std::lock_guard<std::mutex> g(mu_);
  return state_ == State::running;
}

std::string Tee_driver_core::version() const {
  std::lock_guard<std::mutex> g(mu_);
  return version_;
}

Status Tee_driver_core::check_usable() const {
  std::lock_guard<std::mutex> g(mu_);
  switch (state_) {
    case State::running:
      return Status::ok;
    case State::failed:
      return Status::failed;
    case State::stopped:
      return Status::stopped;
    case State::lost:
      return Status::secure_side_lost;
    default:
      return Status::not_started;
  }
}

Result<nq::Entry> Tee_driver_core::command(const nq::Entry &e) {
  return command(e, config_.request_timeout);
}

Result<nq::Entry> Tee_driver_core::command(const nq::Entry &e, std::chrono::milliseconds timeout) {
  // drain() routes this code to on_request(), so an echo of such a command would never reach its
  // caller.
  if (e.code == nq::kAgentRequest) return Status::bad_argument;
  // Only start() registers the pool. The sub-command is compared by its low 32 bits, so
  // 0x100000002 is refused as well.
  if (e.code == nq::kClientApi && static_cast<uint32_t>(e.sub) == nq::kClientApiRegisterPool)
    return Status::bad_argument;
  if (Status s = check_usable(); s != Status::ok) return s;
  return issue(e, timeout, nullptr);
}

Result<nq::Entry> Tee_driver_core::issue(nq::Entry e, std::chrono::milliseconds timeout,
                                         std::shared_ptr<const void> keep) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lk(mu_);
  auto lost = [&] {
    ++stats_.lost_requests;
    return Status::secure_side_lost;
  };
  if (stopping_) return Status::stopped;
  if (lost_) return lost();
  if (!slot_cv_.wait_until(lk, deadline,
                           [&] { return stopping_ || lost_ || stats_.in_flight < in_flight_limit_; }))
    return Status::busy;
  if (stopping_) return Status::stopped;
  if (lost_) return lost();

  e.token = next_token_++;
  auto p = std::make_shared<Pending>();
  p->sent = e;
  p->keep = std::move(keep);
  pending_.emplace(e.token, p);
  stats_.max_in_flight = std::max(stats_.max_in_flight, ++stats_.in_flight);
  ++stats_.commands;
  lk.unlock();

  {
    std::lock_guard<std::mutex> g(cmd_mu_);
    cmd_->push(e);
  }
  transport_.raise_interrupt();

  {
    host::sched::Spin_wait wait(t_echo_spin);
    (void)wait.spin(
        [&] {
          return p->echoed.load(std::memory_order_acquire) || stop_seen_.load(std::memory_order_acquire);
        },
        monotonic_ns(deadline));
    lk.lock();
    p->blocked = true;
    p->cv.wait_until(lk, deadline, [&] { return p->echo.has_value() || stopping_ || lost_; });
    p->blocked = false;
  }
  if (p->echo) {
    pending_.erase(e.token);
    // The receiver may still hold p for a moment; what p keeps alive must
    // not depend on that.
    std::shared_ptr<const void> done = std::move(p->keep);
    if (!same_command(p->sent, *p->echo)) {
      // Whatever the secure side did, it may not be done with our memory.
      if (done) quarantine_.push_back(std::move(done));
      return Status::bad_echo;
    }
    return *p->echo;
  }
  if (stopping_) return Status::stopped;
  p->abandoned = true;  // stays in pending_ with `keep` until the echo comes
  if (lost_) return lost();
  ++stats_.timeouts;
  return Status::timeout;
}

// The request is shared with issue() as `keep`: after a time-out its record and buffer copies
// outlive this call, because the secure side may still write to them.
Result<Tee_outcome> Tee_driver_core::run(Result<Optee_request> request, std::span<Tee_param> params) {
  if (Status s = check_usable(); s != Status::ok) return s;
  if (!request) return request.status();
  auto req = std::make_shared<Optee_request>(std::move(request.value()));
  const nq::Entry e{nq::kClientApi, nq::kClientApiRunMessage, 0, req->phys(), req->size(), 0, 0, 0};
  auto echo = issue(e, config_.request_timeout, req);
  if (!echo) return echo.status();
  return req->complete(params);
}

Result<Tee_outcome> Tee_driver_core::open_session(const Tee_uuid &ta, const Login &login,
                                                  std::span<Tee_param> params) {
  // Tested before the request is built, so an unusable driver takes no pool memory.
  if (Status s = check_usable(); s != Status::ok) return s;
  return run(Optee_request::open_session(pool_, ta, login, params), params);
}

Result<Tee_outcome> Tee_driver_core::invoke(uint32_t session, uint32_t func, std::span<Tee_param> params) {
  if (Status s = check_usable(); s != Status::ok) return s;
  return run(Optee_request::invoke(pool_, session, func, params), params);
}

Result<Tee_outcome> Tee_driver_core::close_session(uint32_t session) {
  if (Status s = check_usable(); s != Status::ok) return s;
  return run(Optee_request::close_session(pool_, session), {});
}

void Tee_driver_core::receive_loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stopping_) return;
    }
    (void)transport_.wait_doorbell(config_.poll_interval);
    read_out_ring(false);
    hand_off();
  }
}

bool Tee_driver_core::doorbell() {
  if (!out_ready_.load(std::memory_order_acquire)) return false;
  read_out_ring(true);
  std::lock_guard<std::mutex> g(mu_);
  if (woken_later_.size() == 1 && requests_later_.empty()) {
    // Waking the receiver to wake one caller costs the same here and one
    // more wake-up in sequence for the caller.
    woken_later_.front()->cv.notify_one();
    woken_later_.clear();
    return false;
  }
  return !woken_later_.empty() || !requests_later_.empty();
}

void Tee_driver_core::read_out_ring(bool on_doorbell) {
  // The first requester reads; requests that come meanwhile make it read
  // once more instead of waiting for it.
  if (readers_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  for (;;) {
    const uint64_t served = readers_.load(std::memory_order_acquire);
    drain(on_doorbell);
    if (readers_.fetch_sub(served, std::memory_order_acq_rel) == served) return;
  }
}

void Tee_driver_core::hand_off() {
  std::vector<std::shared_ptr<Pending>> wake;
  std::vector<nq::Entry> requests;
  {
    std::lock_guard<std::mutex> g(mu_);
    wake.swap(woken_later_);
    requests.swap(requests_later_);
    for (const auto &p : wake)
      p->cv.notify_one();
  }
  for (const nq::Entry &e : requests)
    on_request(e, false);
}

void Tee_driver_core::drain(bool on_doorbell) {
  std::vector<nq::Entry> batch;
  out_->poll(batch);
  const Nq_consumer_stats now = out_->stats();
  Nq_consumer_stats before;
  {
    std::lock_guard<std::mutex> g(mu_);
    before = stats_.out_ring;
    stats_.out_ring = now;
  }
  if (now.overflows != before.overflows)
    log_limited(now.overflows, "out ring overran: the secure side went round it, entries are lost");
  if (now.bad_producer != before.bad_producer)
    log_limited(now.bad_producer, "out ring producer index beyond capacity; ignored");
  if (now.capacity_changed != before.capacity_changed)
    log_limited(now.capacity_changed, "out ring header capacity changed by the secure side; ignored");
  if (now.unwritten_slots != before.unwritten_slots)
    log_limited(now.unwritten_slots, "out ring slot published without an entry; skipped");

  for (const nq::Entry &e : batch) {
    if (e.code == nq::kAgentRequest)
      on_request(e, on_doorbell);
    else
      on_echo(e, on_doorbell);
  }
}

void Tee_driver_core::on_echo(const nq::Entry &e, bool on_doorbell) {
  std::shared_ptr<const void> release;  // destroyed after the lock is dropped
  std::unique_lock<std::mutex> lk(mu_);
  auto it = pending_.find(e.token);
  if (it == pending_.end() || it->second->echo) {
    const uint64_t n = ++stats_.stray_echoes;
    lk.unlock();
    log_limited(n, "out-ring entry without a command of its token; dropped");
    return;
  }
  const std::shared_ptr<Pending> p = it->second;
  p->echo = e;
  p->echoed.store(true, std::memory_order_release);
  --stats_.in_flight;
  ++stats_.echoes;
  slot_cv_.notify_one();
  const bool bad = !same_command(p->sent, e);
  if (bad) ++stats_.bad_echoes;
  if (p->abandoned) {
    ++stats_.late_echoes;
    if (bad && p->keep)
      quarantine_.push_back(std::move(p->keep));
    else
      release = std::move(p->keep);
    pending_.erase(it);
  } else if (on_doorbell && p->blocked) {
    // Waking a blocked caller is the costly part of its completion: it
    // waits for the end of the doorbell, which leaves it to the receiver
    // thread unless it is the only one. A caller that still spins sees the
    // echo at once.
    woken_later_.push_back(p);
  } else {
    p->cv.notify_one();
  }
  const uint64_t bad_count = stats_.bad_echoes;
  lk.unlock();
  if (bad) log_limited(bad_count, "echo with our token differs from the command");
}

void Tee_driver_core::on_request(const nq::Entry &e, bool on_doorbell) {
  bool posted = true;
  uint64_t count = 0;
  if (on_doorbell && (e.sub == nq::kAgentFile || e.sub == nq::kAgentTime) &&
      (e.sub == nq::kAgentFile ? file_worker_ : time_worker_)->blocked()) {
    // As for a blocked caller: the receiver thread wakes the worker.
    std::lock_guard<std::mutex> g(mu_);
    requests_later_.push_back(e);
    return;
  }
  if (e.sub == nq::kAgentFile) {
    posted = file_worker_->post(e);
    std::lock_guard<std::mutex> g(mu_);
    ++stats_.file_requests;
  } else if (e.sub == nq::kAgentTime) {
    posted = time_worker_->post(e);
    std::lock_guard<std::mutex> g(mu_);
    ++stats_.time_requests;
  } else {
    {
      std::lock_guard<std::mutex> g(mu_);
      count = ++stats_.unknown_requests;
    }
    log_limited(count, "agent request of an unknown sub-type; not answered");
    return;
  }
  if (!posted) {
    {
      std::lock_guard<std::mutex> g(mu_);
      count = ++stats_.dropped_requests;
    }
    log_limited(count, "more agent requests queued than the secure side may have outstanding; dropped");
  }
}

// Called from both worker threads, so sync_mu_ is needed to keep their pushes apart.
void Tee_driver_core::answer(const nq::Entry &e) {
  {
    std::lock_guard<std::mutex> g(sync_mu_);
    sync_->push(e);
  }
  transport_.raise_interrupt();
}

void Tee_driver_core::stop() {
  std::lock_guard<std::mutex> start_guard(start_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_ && state_ == State::stopped) return;
    stopping_ = true;
    stop_seen_.store(true, std::memory_order_release);
    for (auto &[token, p] : pending_)
      p->cv.notify_all();
    slot_cv_.notify_all();
  }
  if (receiver_.joinable()) receiver_.join();
  if (file_worker_) file_worker_->stop();
  if (time_worker_) time_worker_->stop();
  std::lock_guard<std::mutex> g(mu_);
  state_ = State::stopped;
}

void Tee_driver_core::secure_side_lost() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (lost_) return;
    lost_ = true;
    stop_seen_.store(true, std::memory_order_release);  // ends the callers' spins too
    if (state_ != State::stopped) state_ = State::lost;
    for (auto &[token, p] : pending_)
      p->cv.notify_all();
    slot_cv_.notify_all();
  }
  log("the secure side is gone: every request in flight and every new one fails");
}

bool Tee_driver_core::lost() const {
  std::lock_guard<std::mutex> g(mu_);
  return lost_;
}

Driver_stats Tee_driver_core::stats() const {
  std::lock_guard<std::mutex> g(mu_);
  return stats_;
}

void Tee_driver_core::log(std::string_view text) const {
  if (config_.log) {
    config_.log(text);
    return;
  }
  std::fprintf(stderr, "ree_driver: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Conditions the secure side causes are logged the 1st, 2nd, 4th, ... time.
void Tee_driver_core::log_limited(uint64_t count, std::string_view text) const {
  if (!power_of_two(count)) return;
  log(std::string(text) + " (" + std::to_string(count) + " so far)");
}

}  // namespace ree_driver
