/*
 * Plays the secure side over shared ring memory with its own threads. The dispatcher turns
 * command-ring entries into jobs; workers carry them out, working on records in the registered
 * pool where a message asks for it, and echo the entry into the out ring before raising the
 * doorbell. Requests travel the other way: request() writes to the out ring and sleeps until the
 * dispatcher finds the answer on the synchronous ring. mu_ guards jobs, sessions and observations,
 * while out_mu_ guards out-ring writes, so a slow command holds neither.
 */
#include "fake_secure_side.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ree_driver::testing {

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBadParameters = 0xFFFF0006;
constexpr uint32_t kItemNotFound = 0xFFFF0008;
constexpr uint32_t kNotSupported = 0xFFFF000A;
constexpr uint32_t kShortBuffer = 0xFFFF0010;

// The rings are shared with the driver's threads, so fields are accessed atomically. Relaxed order
// is enough for slot words; the producer index needs acquire here and release in store() to carry
// the slots with it.
uint64_t load(uint64_t &f, std::memory_order o = std::memory_order_relaxed) {
  return std::atomic_ref<uint64_t>(f).load(o);
}
void store(uint64_t &f, uint64_t v, std::memory_order o = std::memory_order_relaxed) {
  std::atomic_ref<uint64_t>(f).store(v, o);
}

}  // namespace

Fake_secure_side::Fake_secure_side(const Queue_layout &queue, Event &irq, Event &doorbell, Options options)
    : irq_(irq), doorbell_(doorbell), options_(options) {
  cmd_ = {queue.ring(Ring_id::command).base, queue.ring(Ring_id::command).size};
  out_ = {queue.ring(Ring_id::out).base, queue.ring(Ring_id::out).size};
  sync_ = {queue.ring(Ring_id::sync).base, queue.ring(Ring_id::sync).size};
  // Threads start last because the dispatcher reads cmd_ and sync_ without a lock.
  dispatcher_ = std::thread([this] { dispatcher(); });
  for (unsigned i = 0; i < options_.workers; ++i)
    workers_.emplace_back([this] { worker(); });
}

Fake_secure_side::~Fake_secure_side() {
  {
    // Setting stop_ under mu_ keeps a worker from missing the wake-up between testing its
    // predicate and going to sleep. Jobs still queued are dropped, but a running one finishes
    // before join() returns.
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  irq_.raise();
  dispatcher_.join();
  for (auto &t : workers_)
    t.join();
}

void Fake_secure_side::write_version(const std::string &text) {
  write_raw_version(static_cast<int32_t>(text.size()), text);
}

void Fake_secure_side::write_raw_version(int32_t length, const std::string &text) {
  // The text goes in before the release store of the length, so a reader that acquires the length
  // also sees the text. It covers the bytes of the ring's capacity field: eight printable
  // characters there read as a huge number, which capacity_of() turns into 0.
  std::memcpy(cmd_.base + 4, text.data(), text.size());
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(cmd_.base))
      .store(static_cast<uint32_t>(length), std::memory_order_release);
}

void Fake_secure_side::set_echo_policy(std::function<Echo_action(const nq::Entry &)> policy) {
  std::lock_guard<std::mutex> g(mu_);
  policy_ = std::move(policy);
}

uint64_t &Fake_secure_side::field(const Ring &r, uint64_t offset) {
  return *reinterpret_cast<uint64_t *>(r.base + offset);
}

// Returns 0 for a ring that must not be touched: capacity unset, or more entries than its memory
// holds. Dividing the space, rather than multiplying the capacity, avoids overflow on a wild
// value.
uint64_t Fake_secure_side::capacity_of(const Ring &r) {
  const uint64_t cap = load(field(r, 8));
  if (cap == 0 || cap > (r.size - nq::kHeaderSize) / nq::kEntrySize) return 0;
  return cap;
}

// Needs i below the capacity. The caller's acquire load of the producer makes these relaxed reads
// see a complete entry.
nq::Entry Fake_secure_side::read_entry(const Ring &r, uint64_t i) {
  uint64_t w[8];
  for (unsigned k = 0; k < 8; ++k)
    w[k] = load(field(r, nq::kHeaderSize + i * nq::kEntrySize + 8 * k));
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

// The 20 ms wait bounds how long stop_ or a ring that has just become usable goes unnoticed
// without an interrupt.
void Fake_secure_side::dispatcher() {
  for (;;) {
    (void)irq_.wait(std::chrono::milliseconds(20));
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
    }
    // Synchronous ring first, then the command ring; producers re-read per entry.
    if (const uint64_t cap = capacity_of(sync_); cap != 0) {
      for (;;) {
        const uint64_t p = load(field(sync_, 16), std::memory_order_acquire);
        // Equal indexes mean an empty ring. A producer outside the ring is treated the same way
        // until a later pass. With capacity 4, index 3 is followed by 0.
        if (p >= cap || p == sync_index_) break;
        const nq::Entry e = read_entry(sync_, sync_index_);
        sync_index_ = (sync_index_ + 1) % cap;
        on_answer(e);
      }
    }
    if (const uint64_t cap = capacity_of(cmd_); cap != 0) {
      for (;;) {
        const uint64_t p = load(field(cmd_, 16), std::memory_order_acquire);
        if (p >= cap || p == cmd_index_) break;
        const nq::Entry e = read_entry(cmd_, cmd_index_);
        cmd_index_ = (cmd_index_ + 1) % cap;
        std::lock_guard<std::mutex> g(mu_);
        jobs_.push_back(e);
        cv_.notify_one();
      }
    }
  }
}

void Fake_secure_side::worker() {
  for (;;) {
    nq::Entry e;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
      // Tested before the queue, so shutdown wins over waiting jobs.
      if (stop_) return;
      e = jobs_.front();
      jobs_.pop_front();
    }
    const uint64_t now = ++busy_;
    uint64_t seen = max_concurrent_.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: with now = 3, if another
    // worker has just stored 4, the loop ends and 4 stays.
    while (now > seen && !max_concurrent_.compare_exchange_weak(seen, now)) {
    }
    handle(e);
    --busy_;
  }
}

void Fake_secure_side::handle(nq::Entry e) {
  std::function<Echo_action(const nq::Entry &)> policy;
  {
    std::lock_guard<std::mutex> g(mu_);
    commands_.push_back(e);
    // Copied so that the policy runs without mu_; it may then call commands() or sessions(), which
    // take that lock.
    policy = policy_;
  }
  switch (e.code) {
    case nq::kReeBuffer:
      if (e.sub == nq::kReeBufferSub) {
        std::lock_guard<std::mutex> g(mu_);
        ree_ = {e.arg1, e.arg2};
      }
      break;
    case nq::kCoreTeeStage:
      std::this_thread::sleep_for(options_.core_stage_delay);
      // Returns before the policy is consulted, so no policy can bring this echo back.
      if (!options_.echo_core_stage) return;
      break;
    case nq::kClientApi:
      if (static_cast<uint32_t>(e.sub) == nq::kClientApiRegisterPool) {
        std::lock_guard<std::mutex> g(mu_);
        pool_ = {e.arg1, static_cast<uint32_t>(e.arg2)};
      } else if (static_cast<uint32_t>(e.sub) == nq::kClientApiRunMessage) {
        // Runs before the echo, so the results are in the pool by the time the driver can see the
        // entry come back.
        run_message(e.arg1);
      }
      break;
    default:
      break;
  }
  // The command has already taken effect here: drop withholds just the answer, and corrupt flips
  // the lowest bit of arg3, for example 6 to 7.
  const Echo_action a = policy ? policy(e) : Echo_action::echo;
  if (a == Echo_action::drop) return;
  if (a == Echo_action::corrupt) e.arg3 ^= 1;
  echo(e);
}

// Workers, request() and append_out() all write through here, and out_mu_ keeps slot and index in
// step. The producer is published after the slot is filled, and the doorbell follows. With no
// usable capacity the entry is discarded without a doorbell.
void Fake_secure_side::echo(const nq::Entry &e) {
  {
    std::lock_guard<std::mutex> g(out_mu_);
    const uint64_t cap = capacity_of(out_);
    if (cap == 0) return;
    const uint64_t w[8] = {e.code, e.sub, e.token, e.arg1, e.arg2, e.arg3, e.unused6, e.unused7};
    for (unsigned k = 0; k < 8; ++k)
      store(field(out_, nq::kHeaderSize + out_index_ * nq::kEntrySize + 8 * k), w[k]);
    out_index_ = (out_index_ + 1) % cap;
    store(field(out_, 16), out_index_, std::memory_order_release);
  }
  doorbell_.raise();
}

void Fake_secure_side::append_out(const nq::Entry &e) {
  echo(e);
}

// Leaves out_index_ alone and raises no doorbell, so the next echo() replaces the poked value with
// the regular index.
void Fake_secure_side::poke_out_producer(uint64_t value) {
  std::lock_guard<std::mutex> g(out_mu_);
  store(field(out_, 16), value, std::memory_order_release);
}

std::optional<nq::Entry> Fake_secure_side::request(uint64_t sub, uint64_t w3,
                                                   std::chrono::milliseconds timeout) {
  uint64_t token = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    token = next_request_token_++;
    // Creates the empty slot before the request goes out; on_answer() fills existing slots only,
    // so a quick answer would otherwise be lost. Requests with the same sub share one slot, and an
    // answer after the time-out is kept in sync_answers_ alone.
    answers_[sub].reset();
  }
  echo(nq::Entry{nq::kAgentRequest, sub, token, w3, 0, 0, 0, 0});
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return answers_[sub].has_value(); });
  auto r = answers_[sub];
  answers_.erase(sub);
  return r;
}

void Fake_secure_side::on_answer(const nq::Entry &e) {
  std::lock_guard<std::mutex> g(mu_);
  sync_answers_.push_back(e);
  if (e.code != nq::kAgentRequest) return;
  auto it = answers_.find(e.sub);  // matched by sub-type alone
  if (it != answers_.end()) it->second = e;
  cv_.notify_all();
}

// Compares last bytes, so a range may end exactly at the pool's end. For a pool at 0x50000000 of
// 0x40000 bytes, 8 bytes at 0x5003FFF8 fit and 9 do not. An empty range may also sit one past the
// end, at 0x50040000. Ranges that wrap around are refused.
bool Fake_secure_side::in_pool(uint64_t addr, uint64_t size) const {
  std::lock_guard<std::mutex> g(mu_);
  if (!pool_) return false;
  const uint64_t base = pool_->first;
  const uint64_t length = pool_->second;
  if (size == 0) return addr != 0 && base <= addr && addr - 1 <= base + length - 1;
  if (addr + size - 1 < addr || length == 0 || base + length - 1 < base) return false;
  return base <= addr && addr + size - 1 <= base + length - 1;
}

std::byte *Fake_secure_side::pool_ptr(uint64_t phys) const {
  return pool_base_ + (phys - pool_base_phys_);
}

void Fake_secure_side::run_message(uint64_t phys) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // pool_ptr() translates relative to pool_base_phys_, so the registered pool must start there.
    if (!pool_ || pool_->first != pool_base_phys_) return;
  }
  if (!in_pool(phys, sizeof(optee::Msg_arg)) || phys % 8 != 0) return;
  std::byte *rec = pool_ptr(phys);
  optee::Msg_arg h;
  std::memcpy(&h, rec, sizeof h);
  const uint64_t n = h.num_params;
  // The header counts as one 32-byte unit and each parameter as another: n = 2 needs 96 bytes.
  if (!in_pool(phys, 32 * (n + 1))) return;
  auto *params = reinterpret_cast<optee::Msg_param *>(rec + sizeof h);

  uint32_t ret = kBadParameters;
  uint32_t origin = optee::kOriginTee;
  switch (h.cmd) {
    case optee::kCmdInvoke:
      // Leaves the record untouched, though handle() still goes on to the echo.
      if (h.func == kTaRefuse) return;
      // run_ta() has room for four parameters; a larger count keeps kBadParameters.
      if (n <= 4) ret = run_ta(h.session, h.func, params, static_cast<unsigned>(n), origin);
      if (h.func == kTaBadOrigin) origin = 9;
      break;
    case optee::kCmdOpenSession: {
      uint32_t session = 0;
      const uint32_t login = n >= 2 ? static_cast<uint32_t>(params[1].c) : 0;
      const bool login_ok = login <= 2 || (login >= 4 && login <= 6);
      // n >= 2 is tested first, so n - 2 cannot wrap. Up to four ordinary parameters may follow
      // the two meta ones, making n = 6 the limit.
      if (n >= 2 && params[0].attr == optee::kAttrMetaValueInput &&
          params[1].attr == optee::kAttrMetaValueInput && login_ok && n - 2 <= 4) {
        Fake_session s;
        std::memcpy(s.ta.data(), &params[0].a, 8);
        std::memcpy(s.ta.data() + 8, &params[0].b, 8);
        std::memcpy(s.client.data(), &params[1].a, 8);
        std::memcpy(s.client.data() + 8, &params[1].b, 8);
        s.login = login;
        if (!std::equal(s.ta.begin(), s.ta.end(), kTaUuidOctets)) {
          ret = kItemNotFound;
        } else {
          // func 0 only validates the parameters. A session number is issued on success alone; a
          // failed open reports session 0.
          ret = run_ta(0, 0, params + 2, static_cast<unsigned>(n - 2), origin);
          if (ret == kOk) {
            std::lock_guard<std::mutex> g(mu_);
            session = next_session_++;
            sessions_[session] = s;
          }
        }
      }
      h.session = session;
      break;
    }
    case optee::kCmdCloseSession:
      origin = optee::kOriginTee;
      if (n == 0) {
        std::lock_guard<std::mutex> g(mu_);
        // Erasing an unknown session does nothing and still reports kOk.
        sessions_.erase(h.session);
        ret = kOk;
      }
      break;
    default:
      return;  // unknown command: the record is left as it is
  }
  h.ret = ret;
  h.ret_origin = origin;
  // Only the header needs copying back, since run_ta() changes the parameters in place.
  std::memcpy(rec, &h, sizeof h);
}

// Checks the ordinary parameters as the loader does, then runs the fake TA
// command on the pool memory and writes outputs back in place. func 0: the
// TA's open-session entry (accepts anything valid).
uint32_t Fake_secure_side::run_ta(uint32_t session, uint32_t func, optee::Msg_param *params, unsigned n,
                                  uint32_t &origin) {
  // Errors up to the session lookup are reported as coming from the TEE; after it the origin is
  // the trusted application.
  origin = optee::kOriginTee;
  struct View {
    uint64_t type = 0;
    std::byte *mem = nullptr;
    uint32_t size = 0;
    uint64_t phys = 0;
  } v[4];
  for (unsigned i = 0; i < n; ++i) {
    const uint64_t attr = params[i].attr;
    if (attr & 0x300) return kBadParameters;
    const uint64_t t = attr & optee::kAttrTypeMask;
    v[i].type = t;
    // Types 9 to 11 refer to pool memory and must lie inside it; 0 to 3 pass without a memory
    // check, and the rest are refused.
    if (t >= 9 && t <= 11) {
      const uint32_t size = static_cast<uint32_t>(params[i].b);
      if (!in_pool(params[i].a, size)) return kBadParameters;
      v[i].mem = pool_ptr(params[i].a);
      v[i].size = size;
      v[i].phys = params[i].a;
    } else if (t > 3) {
      return kBadParameters;
    }
  }
  if (func == 0) return kOk;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (sessions_.count(session) == 0) return kItemNotFound;
  }
  origin = optee::kOriginTrustedApp;
  auto value_a = [&](unsigned i) { return static_cast<uint32_t>(params[i].a); };
  auto value_b = [&](unsigned i) { return static_cast<uint32_t>(params[i].b); };
  switch (func) {
    case kTaAdd:
      if (n < 2 || v[0].type != 1 || v[1].type != 2) return kBadParameters;
      // The sum is taken in 32 bits and then widened: 0xFFFFFFFF + 2 gives 1.
      params[1].a = uint64_t{value_a(0) + value_b(0)};
      params[1].b = uint64_t{value_a(0) ^ value_b(0)};
      return kOk;
    case kTaReverse:
      if (n < 1 || v[0].type != 11) return kBadParameters;
      std::reverse(v[0].mem, v[0].mem + v[0].size);
      return kOk;
    case kTaFill: {
      if (n < 2 || v[0].type != 10 || v[1].type != 1) return kBadParameters;
      const uint32_t count = value_b(1);
      // The needed size is stored before the check, so a short buffer still reports it: count 20
      // into 16 bytes returns b = 20 and writes no data.
      params[0].b = count;
      if (count > v[0].size) return kShortBuffer;
      std::memset(v[0].mem, static_cast<int>(value_a(1)), count);
      return kOk;
    }
    case kTaSleep:
      if (n < 2 || v[0].type != 1 || v[1].type != 2) return kBadParameters;
      std::this_thread::sleep_for(std::chrono::milliseconds(value_a(0)));
      params[1].a = value_a(0);
      params[1].b = value_b(0);
      return kOk;
    case kTaBadOrigin:
      return kOk;
    case kTaPhys:
      if (n < 2 || v[0].type < 9 || v[1].type != 2) return kBadParameters;
      // Low half in a, high half in b: 0x50000100 gives a = 0x50000100, b = 0.
      params[1].a = static_cast<uint32_t>(v[0].phys);
      params[1].b = static_cast<uint32_t>(v[0].phys >> 32);
      return kOk;
    default:
      return kNotSupported;
  }
}

// Returns a copy, as workers keep appending. Entries are recorded before they are carried out, so
// finding one here does not mean its effect is visible yet.
std::vector<nq::Entry> Fake_secure_side::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}

std::optional<std::pair<uint64_t, uint64_t>> Fake_secure_side::registered_pool() const {
  std::lock_guard<std::mutex> g(mu_);
  return pool_;
}

std::optional<std::pair<uint64_t, uint64_t>> Fake_secure_side::ree_buffer() const {
  std::lock_guard<std::mutex> g(mu_);
  return ree_;
}

std::map<uint32_t, Fake_session> Fake_secure_side::sessions() const {
  std::lock_guard<std::mutex> g(mu_);
  return sessions_;
}

std::vector<nq::Entry> Fake_secure_side::sync_answers() const {
  std::lock_guard<std::mutex> g(mu_);
  return sync_answers_;
}

}  // namespace ree_driver::testing
