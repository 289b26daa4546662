#include <host_monitor/monitor.h>

#include <sched.h>
#include <sys/mman.h>

#include <new>
#include <stdexcept>

namespace host {

namespace {

// Argument i of an SMC32 call is W(i); of an SMC64 call X(i).
uint64_t arg(uint32_t fid, const std::array<uint64_t, 8> &x, unsigned i) {
  return smc::is_smc64(fid) ? x[i] : (x[i] & 0xFFFFFFFFu);
}

constexpr std::array<uint64_t, 4> kUnknown = {smc::kUnknownFunction, 0, 0, 0};
constexpr std::array<uint64_t, 4> kInvalid = {smc::kInvalidParameter, 0, 0, 0};
constexpr size_t kMaxCountedIds = 1024;
constexpr std::array<uint64_t, 4> kDone = {smc::kOk, 0, 0, 0};
constexpr size_t kLogSlack = 4096;  // log slots beyond record_limit

uint64_t load(const uint64_t &w, std::memory_order o = std::memory_order_relaxed) {
  return std::atomic_ref<const uint64_t>(w).load(o);
}
void store(uint64_t &w, uint64_t v, std::memory_order o = std::memory_order_relaxed) {
  std::atomic_ref<uint64_t>(w).store(v, o);
}

}  // namespace

std::string Monitor::check_config(const Monitor_config &c) {
  if (std::string why = check_provisioning(c.provisioning); !why.empty()) return "provisioning: " + why;
  if (Boot_placement p = place_boot_blocks(c.boot_ram); !p.ok) return p.error;
  if (c.record_limit == 0) return "record_limit must be at least 1";
  if (c.record_limit > kMaxRecordLimit)
    return "record_limit must be at most " + std::to_string(kMaxRecordLimit);
  return {};
}

Monitor::Monitor(Monitor_config config)
    : cfg_(std::move(config)),
      virtual_rpmb_(cfg_.virtual_rpmb.value_or(cfg_.provisioning.virtual_rpmb)),
      rpmb_key_programmed_(cfg_.rpmb_key_programmed.value_or(cfg_.provisioning.rpmb_key_programmed)),
      start_(std::chrono::steady_clock::now()),
      log_level_(cfg_.log_level) {
  if (std::string why = check_config(cfg_); !why.empty()) throw std::invalid_argument("monitor: " + why);
  placement_ = place_boot_blocks(cfg_.boot_ram);
  write_boot_blocks(cfg_.boot_ram, placement_, cfg_.provisioning);
  // Zero pages: only the slots calls have written take memory.
  slots_ = cfg_.record_limit + kLogSlack;
  const size_t bytes = slots_ * sizeof(Log_slot);
  void *log =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (log == MAP_FAILED) throw std::bad_alloc();
  log_ = std::unique_ptr<Log_slot, Log_deleter>(static_cast<Log_slot *>(log), Log_deleter{bytes});
}

void Monitor::Log_deleter::operator()(Log_slot *p) const {
  ::munmap(p, bytes);
}

void Monitor::call(const uint64_t in[8], uint64_t out[4]) {
  Args x;
  for (unsigned i = 0; i < 8; ++i)
    x[i] = in[i];
  const uint32_t fid = static_cast<uint32_t>(x[0]);
  const Answer a = dispatch(fid, x);
  record(x, a);
  for (unsigned i = 0; i < 4; ++i)
    out[i] = a[i];
  notify(fid);
}

Monitor::Answer Monitor::dispatch(uint32_t fid, const Args &x) {
  switch (fid) {
    case smc::kPoll:
    case smc::kOutRingDoorbell:
    case smc::kMessage69Value1:
    case smc::kMessage69Value0:
      return kDone;  // counted by record(), told by notify()
    case smc::kQueueMemory:
      return op_queue_memory();
    case smc::kNotificationIrq:
      return op_notification_irq();
    case smc::kStartupDone:
      return op_startup(Startup_state::done);
    case smc::kStartupFailed:
      return op_startup(Startup_state::failed);
    case smc::kSetFiq:
      return op_route(x, Irq_route::fiq, false);
    case smc::kSetIrq:
      return op_route(x, Irq_route::irq, false);
    case smc::kSetPpiFiq:
      return op_route(x, Irq_route::fiq, true);
    case smc::kSetPpiIrq:
      return op_route(x, Irq_route::irq, true);
    case smc::kTriggerSgi:
      return op_trigger_sgi(x);
    case smc::kSetLogLevel:
      return op_log_level(x);
    case smc::kBootParams:
      return op_boot_params();
    case smc::kRpmbVirtFlag:
      return op_rpmb_virt_flag();
    case smc::kRootOfTrust:
      return op_root_of_trust(x);
    default:
      return kUnknown;
  }
}

Monitor::Answer Monitor::op_queue_memory() {
  Queue_memory q;
  if (cfg_.queue_memory) {
    q = cfg_.queue_memory();
  } else {
    std::lock_guard<std::mutex> g(mu_);
    q = queue_memory_;
  }
  return {smc::kOk, q.address, q.size, 0};
}

Monitor::Answer Monitor::op_notification_irq() {
  int64_t irq;
  if (cfg_.notification_irq) {
    irq = cfg_.notification_irq();
  } else {
    std::lock_guard<std::mutex> g(mu_);
    irq = notification_irq_;
  }
  return {static_cast<uint64_t>(irq), 0, 0, 0};
}

Monitor::Answer Monitor::op_startup(Startup_state s) {
  std::lock_guard<std::mutex> g(mu_);
  startup_ = s;
  return kDone;
}

Monitor::Answer Monitor::op_route(const Args &x, Irq_route route, bool ppi) {
  const uint32_t fid = static_cast<uint32_t>(x[0]);
  const uint64_t line = arg(fid, x, 1);
  if (ppi ? (line < smc::kSgiEnd || line >= smc::kPpiEnd) : line >= smc::kLineEnd) return kInvalid;
  Line_routing r;
  r.route = route;
  r.ppi = ppi;
  r.argument = ppi ? 0 : static_cast<uint32_t>(arg(fid, x, 2));
  std::lock_guard<std::mutex> g(mu_);
  routing_[static_cast<unsigned>(line)] = r;
  return kDone;
}

Monitor::Answer Monitor::op_trigger_sgi(const Args &x) {
  const uint64_t line = arg(smc::kTriggerSgi, x, 1);
  if (line >= smc::kSgiEnd) return kInvalid;
  std::lock_guard<std::mutex> g(mu_);
  ++sgi_counts_[line];
  return kDone;
}

Monitor::Answer Monitor::op_log_level(const Args &x) {
  const uint64_t level = arg(smc::kSetLogLevel, x, 1);
  if (level > smc::kMaxLogLevel) return kInvalid;
  std::lock_guard<std::mutex> g(mu_);
  log_level_ = static_cast<unsigned>(level);
  return kDone;
}

Monitor::Answer Monitor::op_boot_params() const {
  return {smc::kOk, placement_.arg_phys, placement_.key_phys, cfg_.provisioning.rot_chain};
}

Monitor::Answer Monitor::op_rpmb_virt_flag() const {
  return {virtual_rpmb_ ? 1u : 0u, rpmb_key_programmed_ ? 0u : 1u, 0, 0};
}

// The chunk asked for is the one whose chain value is x1: rot_chain for
// chunk 0, word 3 of chunk k-1 for chunk k.
Monitor::Answer Monitor::op_root_of_trust(const Args &x) const {
  const Provisioning &p = cfg_.provisioning;
  const uint64_t chain = arg(smc::kRootOfTrust, x, 1);
  const unsigned chunks = root_of_trust_chunks(p);
  for (unsigned k = 0; k < chunks; ++k) {
    const uint64_t expect = k == 0 ? p.rot_chain : p.root_of_trust[4 * k - 1];
    if (chain == expect)
      return {p.root_of_trust[4 * k], p.root_of_trust[4 * k + 1], p.root_of_trust[4 * k + 2],
              p.root_of_trust[4 * k + 3]};
  }
  return kInvalid;
}

void Monitor::record(const Args &in, const Answer &out) {
  const uint64_t time_us = cfg_.clock_us
                               ? cfg_.clock_us()
                               : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                           std::chrono::steady_clock::now() - start_)
                                                           .count());
  const uint32_t fid = static_cast<uint32_t>(in[0]);
  const uint64_t seq = seq_.fetch_add(1);
  Log_slot &s = log_.get()[seq % slots_];
  store(s.version, 2 * seq + 1);
  std::atomic_thread_fence(std::memory_order_release);
  store(s.time_us, time_us);
  for (unsigned i = 0; i < 8; ++i)
    store(s.in[i], in[i]);
  for (unsigned i = 0; i < 4; ++i)
    store(s.out[i], out[i]);
  store(s.version, 2 * seq + 2, std::memory_order_release);
  if (fid == smc::kPoll) {
    polls_.fetch_add(1);
    // A waiter checks the count under mu_ before it sleeps: taking mu_
    // once orders the two. Without waiters a poll takes no lock.
    if (waiters_.load() != 0) {
      std::lock_guard<std::mutex> g(mu_);
    }
  } else {
    std::lock_guard<std::mutex> g(mu_);
    // Callers choose identifiers freely; past a bound, new ones are
    // still recorded but no longer counted one by one.
    if (auto it = counts_.find(fid); it != counts_.end())
      ++it->second;
    else if (counts_.size() < kMaxCountedIds)
      counts_.emplace(fid, 1);
    if (fid == smc::kMessage69Value1 || fid == smc::kMessage69Value0)
      last_message69_ = fid == smc::kMessage69Value1 ? 1u : 0u;
  }
  calls_cv_.notify_all();
}

// The last record_limit calls, gap-free: a record still being written is
// waited for (its writer is between two stores), one overwritten meanwhile
// by a later call starts the copy again.
std::vector<Monitor_record> Monitor::log_snapshot() const {
  for (;;) {
    const uint64_t end = seq_.load();
    const uint64_t first = end > cfg_.record_limit ? end - cfg_.record_limit : 0;
    std::vector<Monitor_record> v;
    v.reserve(size_t(end - first));
    bool lapped = false;
    for (uint64_t seq = first; seq < end && !lapped; ++seq) {
      const Log_slot &s = log_.get()[seq % slots_];
      for (;;) {
        const uint64_t v1 = load(s.version, std::memory_order_acquire);
        if (v1 > 2 * seq + 2) {
          lapped = true;
          break;
        }
        if (v1 != 2 * seq + 2) {
          sched_yield();
          continue;
        }
        Monitor_record r;
        r.seq = seq;
        r.time_us = load(s.time_us);
        for (unsigned i = 0; i < 8; ++i)
          r.in[i] = load(s.in[i]);
        for (unsigned i = 0; i < 4; ++i)
          r.out[i] = load(s.out[i]);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (load(s.version) != v1) continue;
        v.push_back(r);
        break;
      }
    }
    if (!lapped) return v;
  }
}

void Monitor::notify(uint32_t fid) {
  switch (fid) {
    case smc::kOutRingDoorbell:
      if (cfg_.on_doorbell) cfg_.on_doorbell();
      break;
    case smc::kStartupDone:
      if (cfg_.on_startup_done) cfg_.on_startup_done();
      break;
    case smc::kStartupFailed:
      if (cfg_.on_startup_failed) cfg_.on_startup_failed();
      break;
    case smc::kMessage69Value1:
      if (cfg_.on_message69) cfg_.on_message69(1);
      break;
    case smc::kMessage69Value0:
      if (cfg_.on_message69) cfg_.on_message69(0);
      break;
    default:
      break;
  }
}

void Monitor::set_queue_memory(Queue_memory q) {
  std::lock_guard<std::mutex> g(mu_);
  queue_memory_ = q;
}

void Monitor::set_notification_irq(int64_t irq) {
  std::lock_guard<std::mutex> g(mu_);
  notification_irq_ = irq;
}

std::vector<Monitor_record> Monitor::records() const {
  return log_snapshot();
}

std::vector<Monitor_record> Monitor::records(uint32_t fid) const {
  std::vector<Monitor_record> v = log_snapshot();
  std::erase_if(v, [fid](const Monitor_record &r) { return r.fid() != fid; });
  return v;
}

uint64_t Monitor::call_count() const {
  return seq_.load();
}

uint64_t Monitor::call_count(uint32_t fid) const {
  if (fid == smc::kPoll) return polls_.load();
  std::lock_guard<std::mutex> g(mu_);
  auto it = counts_.find(fid);
  return it == counts_.end() ? 0 : it->second;
}

uint64_t Monitor::dropped_records() const {
  const uint64_t n = seq_.load();
  return n > cfg_.record_limit ? n - cfg_.record_limit : 0;
}

uint64_t Monitor::poll_count() const {
  return call_count(smc::kPoll);
}
uint64_t Monitor::doorbell_count() const {
  return call_count(smc::kOutRingDoorbell);
}

Startup_state Monitor::startup_state() const {
  std::lock_guard<std::mutex> g(mu_);
  return startup_;
}

std::optional<unsigned> Monitor::last_message69() const {
  std::lock_guard<std::mutex> g(mu_);
  return last_message69_;
}

std::optional<Line_routing> Monitor::routing(unsigned line) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = routing_.find(line);
  if (it == routing_.end()) return std::nullopt;
  return it->second;
}

bool Monitor::routed_to_secure(unsigned line) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = routing_.find(line);
  return it != routing_.end() && it->second.route == Irq_route::fiq;
}

uint64_t Monitor::sgi_count(unsigned line) const {
  std::lock_guard<std::mutex> g(mu_);
  return line < sgi_counts_.size() ? sgi_counts_[line] : 0;
}

unsigned Monitor::log_level() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_level_;
}

bool Monitor::wait_for_calls(uint32_t fid, uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  waiters_.fetch_add(1);
  const bool done = calls_cv_.wait_for(g, timeout, [&] {
    if (fid == smc::kPoll) return polls_.load() >= count;
    auto it = counts_.find(fid);
    return it != counts_.end() && it->second >= count;
  });
  waiters_.fetch_sub(1);
  return done;
}

}  // namespace host
