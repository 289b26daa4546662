/*
 * Plays the secure side for the tests: a thread attached to a task of its own waits for the
 * notification interrupt, takes commands from rings in shared memory, runs the messages they point
 * to and echoes each command into the out ring. The constructor starts the thread; run() calls
 * set_up() once and then repeats a receive, poll_rings() and the posted jobs. Ring positions,
 * memory windows and answer handlers are used by that thread alone, so requests from test threads
 * go through post() and come back through a promise. State that the getters read is guarded by
 * mu_.
 */
#include "stand_in_secure.h"

#include <atomic>
#include <cstring>

#include <host_monitor/smc_ids.h>
#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/smc.h>
#include <l4/sys/thread.h>

#include "ree_driver/optee_msg_wire.h"

namespace host::test {

namespace nq = ree_driver::nq;
namespace optee = ree_driver::optee;

namespace {

// The two slots follow the order of the capabilities in the constructor's Task_spec, the SMC
// object first and the interrupt second. Change both places together.
constexpr l4_cap_idx_t kSmcCap = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
constexpr l4_cap_idx_t kIrqCap = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT + 1);
// The normal world presets the result fields to this value, so a record that was never answered
// can be told from one with a result.
constexpr uint32_t kSentinel = 0xFFFFFFFFu;
constexpr uint32_t kOk = 0;
// These are the values of the GlobalPlatform result codes and origins, so the tests can compare
// them with the TEEC_ constants.
constexpr uint32_t kBadParameters = 0xFFFF0006;
constexpr uint32_t kBadState = 0xFFFF0007;
constexpr uint32_t kItemNotFound = 0xFFFF0008;
constexpr uint32_t kShortBuffer = 0xFFFF0010;
constexpr uint32_t kOriginTee = 3;
constexpr uint32_t kOriginTa = 4;
constexpr uint64_t kUnknownCode = 0x7e;

// Pairs with a release store on the other side: whoever sees the new index also sees the entries
// written before it. The address must be aligned for a 64-bit atomic.
uint64_t load_acquire(uint8_t *p) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(p)).load(std::memory_order_acquire);
}
void store_release(uint8_t *p, uint64_t v) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(p)).store(v, std::memory_order_release);
}
// Relaxed is enough for the entry words, as their order comes from the acquire and release on the
// producer index.
uint64_t load_word(uint8_t *p) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(p)).load(std::memory_order_relaxed);
}
void store_word(uint8_t *p, uint64_t v) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(p)).store(v, std::memory_order_relaxed);
}

// Takes a slot number, not a byte offset. The eight words are in the order of the fields of Entry,
// which write_entry() must keep as well.
nq::Entry read_entry(uint8_t *ring, uint64_t i) {
  uint8_t *slot = ring + nq::kHeaderSize + i * nq::kEntrySize;
  uint64_t w[8];
  for (int k = 0; k < 8; ++k)
    w[k] = load_word(slot + 8 * k);
  return nq::Entry{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

void write_entry(uint8_t *ring, uint64_t i, const nq::Entry &e) {
  uint8_t *slot = ring + nq::kHeaderSize + i * nq::kEntrySize;
  const uint64_t w[8] = {e.code, e.sub, e.token, e.arg1, e.arg2, e.arg3, e.unused6, e.unused7};
  for (int k = 0; k < 8; ++k)
    store_word(slot + 8 * k, w[k]);
}

// Compares the type bits only, so other flags in the attribute make no difference.
bool is_tmem(uint64_t attr) {
  const uint64_t t = attr & optee::kAttrTypeMask;
  return t == optee::kAttrTmemInput || t == optee::kAttrTmemOutput || t == optee::kAttrTmemInout;
}

}  // namespace

Stand_in_secure::Stand_in_secure(Machine &m, Options options) : machine_(m), options_(std::move(options)) {
  irq_ = machine_.create_irq();
  Task_spec spec;
  spec.caps = {Named_obj{"arm_smc", machine_.smc()}, Named_obj{"irq", irq_}};
  spec.icu = true;
  spec.tag = "stand_in_secure";
  task_ = machine_.create_local_task(spec);
  // Started last, because run() uses the task and the interrupt at once.
  thread_ = std::thread([this] { run(); });
}

Stand_in_secure::~Stand_in_secure() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread sees stop_ after its current receive, which times out after 2 ms at the latest. It
  // must be gone before its task and interrupt are given up.
  thread_.join();
  if (task_.valid()) machine_.kill(task_);
  if (irq_.valid()) machine_.release(irq_);
}

bool Stand_in_secure::wait_started(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, timeout, [this] { return started_.has_value(); });
  return started_.value_or(false);
}

void Stand_in_secure::problem(const std::string &what) {
  std::lock_guard<std::mutex> g(mu_);
  problems_.push_back(what);
}

// This getter and those below return copies made under the lock, so a test can look at them while
// the thread works on.
std::vector<std::string> Stand_in_secure::problems() const {
  std::lock_guard<std::mutex> g(mu_);
  return problems_;
}
std::map<uint32_t, Opened_session> Stand_in_secure::sessions() const {
  std::lock_guard<std::mutex> g(mu_);
  return sessions_;
}
std::vector<nq::Entry> Stand_in_secure::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}
std::optional<std::pair<uint64_t, uint64_t>> Stand_in_secure::registered_pool() const {
  std::lock_guard<std::mutex> g(mu_);
  return pool_;
}
std::optional<std::pair<uint64_t, uint64_t>> Stand_in_secure::ree_buffer() const {
  std::lock_guard<std::mutex> g(mu_);
  return ree_range_;
}
uint64_t Stand_in_secure::interrupts() const {
  std::lock_guard<std::mutex> g(mu_);
  return interrupts_;
}
int64_t Stand_in_secure::irq_line() const {
  std::lock_guard<std::mutex> g(mu_);
  return irq_line_;
}
uint64_t Stand_in_secure::out_capacity() const {
  std::lock_guard<std::mutex> g(mu_);
  return out_capacity_;
}

std::array<uint64_t, 4> Stand_in_secure::smc(uint32_t fid, uint64_t x1, uint64_t x2) {
  l4_smc_regs_t in{};
  in.x[0] = fid;
  in.x[1] = x1;
  in.x[2] = x2;
  // The first word starts as all ones. If a failed call leaves it so, it reads as -1, which
  // set_up() takes to mean that there is no interrupt.
  l4_umword_t out[4] = {~0ul, 0, 0, 0};
  const l4_msgtag_t t = l4_smc_call(kSmcCap, &in, out);
  if (t.has_error() || t.words() < 4) problem("SMC " + std::to_string(fid) + " failed");
  return {out[0], out[1], out[2], out[3]};
}

// Remembers each mapped range in windows_, the only place where ns_ptr() looks. An empty range
// gives null and is not remembered.
uint8_t *Stand_in_secure::map_range(uint64_t phys, uint64_t size) {
  if (size == 0) return nullptr;
  uint8_t *p = machine_.memory().bytes(phys, size);
  if (p != nullptr) windows_.push_back(Window{phys, size, p});
  return p;
}

// The whole range must lie in one window. With a window of 0x100 bytes at 0x1000, a request for
// 0x20 bytes at 0x10f0 has offset 0xf0 and only 0x10 bytes left, so it is refused. Subtracting,
// not adding, keeps large values from wrapping.
uint8_t *Stand_in_secure::ns_ptr(uint64_t phys, uint64_t size) {
  for (const Window &w : windows_) {
    if (phys < w.phys) continue;
    const uint64_t off = phys - w.phys;
    if (off > w.size || size > w.size - off) continue;
    return w.bytes + off;
  }
  return nullptr;
}

// The order matters: the interrupt is attached and the version written before startup is reported,
// since the normal world may act on that report at once.
bool Stand_in_secure::set_up() {
  const auto irq = smc(smc::kNotificationIrq);
  const auto line = static_cast<int64_t>(irq[0]);
  {
    std::lock_guard<std::mutex> g(mu_);
    irq_line_ = line;
  }
  if (line < 0) {
    problem("no notification interrupt");
    return false;
  }
  if (l4_error(l4_icu_bind(L4_BASE_ICU_CAP, static_cast<unsigned>(line), kIrqCap)) < 0 ||
      l4_error(l4_irq_attach(kIrqCap, 0x1a, l4re_this_thread_cap())) < 0) {
    problem("binding the interrupt failed");
    return false;
  }
  const auto q = smc(smc::kQueueMemory);
  queue_size_ = q[2];
  queue_ = map_range(q[1], q[2]);
  // The memory is split into three rings, and each needs room for its header and at least one
  // entry.
  if (queue_ == nullptr || queue_size_ < 3 * (nq::kHeaderSize + nq::kEntrySize)) {
    problem("queue memory unusable");
    return false;
  }
  // The length goes first because the text is copied without a terminator. Both sit at the start
  // of the queue memory, where the command ring is found later.
  const auto len = static_cast<int32_t>(options_.version.size());
  std::memcpy(queue_, &len, sizeof len);
  std::memcpy(queue_ + nq::kVersionTextOffset, options_.version.data(), options_.version.size());
  if (options_.report_startup) (void)smc(smc::kStartupDone);
  return true;
}

void Stand_in_secure::run() {
  // Attaching and adopting must happen on this very thread, before set_up() uses the task's
  // capabilities.
  auto lt = machine_.attach_current_thread(task_);
  const bool adopted = lt && host_runtime_adopt_thread(lt->fd, lt->cap) == 0;
  const bool ok = adopted && set_up();
  {
    std::lock_guard<std::mutex> g(mu_);
    started_ = ok && options_.report_startup;
  }
  cv_.notify_all();
  if (!ok) {
    if (!adopted) problem("adopting the stand-in's thread failed");
    return;
  }
  // The receive gives up after 2 ms. post() does not wake the thread, so this tick is what gets
  // jobs and the stop flag noticed when no interrupt comes.
  const l4_timeout_t tick = l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(2000));
  for (;;) {
    const l4_msgtag_t t = l4_irq_receive(kIrqCap, tick);
    std::deque<Job> jobs;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!t.has_error()) ++interrupts_;
      if (stop_) return;
      // Jobs are taken out under the lock and run without it, since they may call problem(), which
      // takes the same lock.
      jobs.swap(jobs_);
    }
    // The rings go first, so that a job that writes to the out ring finds it set up once the
    // normal world has formatted it.
    poll_rings();
    for (Job &j : jobs)
      j();
  }
}

// True means only that the job is queued; it can still find the rings not ready when it runs.
bool Stand_in_secure::post(Job job) {
  std::lock_guard<std::mutex> g(mu_);
  if (stop_) return false;
  jobs_.push_back(std::move(job));
  return true;
}

void Stand_in_secure::poll_rings() {
  // The three rings have equal thirds of the memory, in the order command, out, synchronous.
  const uint64_t region = queue_size_ / 3;
  if (cmd_.capacity == 0) {
    Ring *rings[3] = {&cmd_, &out_, &sync_};
    uint64_t caps[3];
    for (int i = 0; i < 3; ++i) {
      uint8_t *base = queue_ + i * region;
      (void)load_acquire(base + 16);  // the normal world stores producer last
      caps[i] = load_word(base + 8);
    }
    // The capacity of the command ring stays 0, so the next pass tries again.
    if (caps[0] == 0 || caps[1] == 0 || caps[2] == 0) return;  // not formatted yet
    for (int i = 0; i < 3; ++i) {
      if (nq::kHeaderSize + caps[i] * nq::kEntrySize > region) {
        problem("ring capacity beyond its region");
        return;
      }
      *rings[i] = Ring{queue_ + i * region, caps[i], 0};
    }
    std::lock_guard<std::mutex> g(mu_);
    out_capacity_ = caps[1];
  }

  // Reads from the ring's own index up to the producer, wrapping at the end. With capacity 8,
  // index 6 and producer 1 it takes slots 6, 7 and 0.
  auto drain = [&](Ring &r, std::vector<nq::Entry> &out) {
    const uint64_t p = load_acquire(r.base + 16);
    // An index beyond the ring would never be met by the wrapping one, and the loop below would
    // not end.
    if (p >= r.capacity) {
      problem("producer index beyond capacity");
      return;
    }
    while (r.index != p) {
      out.push_back(read_entry(r.base, r.index));
      r.index = r.index + 1 == r.capacity ? 0 : r.index + 1;
    }
  };
  std::vector<nq::Entry> answers;
  drain(sync_, answers);
  for (const nq::Entry &a : answers) {
    if (a.code != nq::kAgentRequest) {
      problem("synchronous ring entry with code " + std::to_string(a.code));
      continue;
    }
    // Sub-types other than file fall to the time handler here; the next line turns away those that
    // are neither, before the handler is used.
    auto &handler = a.sub == nq::kAgentFile ? on_file_answer_ : on_time_answer_;
    if ((a.sub != nq::kAgentFile && a.sub != nq::kAgentTime) || !handler) {
      problem("unexpected answer of sub-type " + std::to_string(a.sub));
      continue;
    }
    // Cleared before the call, so one request takes one answer and the next request finds the
    // place free.
    auto h = std::move(handler);
    handler = nullptr;
    h(a);
  }

  std::vector<nq::Entry> batch;
  drain(cmd_, batch);
  if (batch.empty()) return;
  // The whole batch is carried out before the first echo is written, so echoes can be sent in
  // reverse order, and one doorbell covers them all.
  for (const nq::Entry &e : batch)
    handle(e);
  if (options_.reverse_batches)
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
      append_out(*it);
  else
    for (const nq::Entry &e : batch)
      append_out(e);
  ring_doorbell();
}

void Stand_in_secure::handle(const nq::Entry &e) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Recorded before it is acted on, so commands() also shows entries that nothing below
    // recognizes. Those are still echoed by poll_rings().
    commands_.push_back(e);
  }
  if (e.code == nq::kReeBuffer && e.sub == nq::kReeBufferSub) {
    ree_ = map_range(e.arg1, e.arg2);
    ree_size_ = ree_ ? e.arg2 : 0;
    std::lock_guard<std::mutex> g(mu_);
    ree_range_ = std::make_pair(e.arg1, e.arg2);
  } else if (e.code == nq::kClientApi && e.sub == nq::kClientApiRegisterPool) {
    if (map_range(e.arg1, e.arg2) == nullptr) problem("pool not mappable");
    std::lock_guard<std::mutex> g(mu_);
    // Written directly, because mu_ is already held and problem() would lock it again.
    if (pool_) problems_.push_back("pool registered twice");
    pool_ = std::make_pair(e.arg1, e.arg2);
  } else if (e.code == nq::kClientApi && e.sub == nq::kClientApiRunMessage) {
    run_message(e.arg1, e.arg2);
  }
}

// The entry is written before the index that makes it visible. The reader's position is not looked
// at, so more entries than the ring holds run over earlier ones; overfill_out_ring() relies on
// that.
void Stand_in_secure::append_out(const nq::Entry &e) {
  write_entry(out_.base, out_.index, e);
  out_.index = out_.index + 1 == out_.capacity ? 0 : out_.index + 1;
  store_release(out_.base + 16, out_.index);
}

void Stand_in_secure::ring_doorbell() {
  (void)smc(smc::kOutRingDoorbell);
}

// Works on copies of the header and the parameters and writes them back at the end. Early returns
// leave the record untouched.
void Stand_in_secure::run_message(uint64_t phys, uint64_t size) {
  std::optional<std::pair<uint64_t, uint64_t>> pool;
  {
    std::lock_guard<std::mutex> g(mu_);
    pool = pool_;
  }
  // False until a pool is registered. With a pool of 0x100 bytes at 0x1000, 0x10 bytes at 0x10f0
  // fit and 0x11 do not.
  auto in_pool = [&](uint64_t a, uint64_t n) {
    return pool && a >= pool->first && a - pool->first <= pool->second &&
           n <= pool->second - (a - pool->first);
  };
  if (!in_pool(phys, size) || size < sizeof(optee::Msg_arg)) {
    problem("message record outside the pool");
    return;
  }
  uint8_t *rec = ns_ptr(phys, size);
  optee::Msg_arg h;
  std::memcpy(&h, rec, sizeof h);
  // The parameter count comes from the record itself, so it is held against the size before
  // anything is copied by it.
  if (optee::record_size(h.num_params) > size) {
    problem("message record shorter than its parameters");
    return;
  }
  std::vector<optee::Msg_param> p(h.num_params);
  if (!p.empty()) std::memcpy(p.data(), rec + sizeof h, p.size() * sizeof(optee::Msg_param));
  // Only noted as a problem; the message is still carried out.
  if (h.ret != kSentinel || h.ret_origin != kSentinel ||
      (h.cmd == optee::kCmdOpenSession && h.session != kSentinel))
    problem("result fields not preset to the sentinel");

  auto memref = [&](size_t i) -> uint8_t * {
    if (i >= p.size() || !is_tmem(p[i].attr) || !in_pool(p[i].a, p[i].b)) return nullptr;
    return p[i].b == 0 ? rec : ns_ptr(p[i].a, p[i].b);  // a 0-byte reference needs no memory
  };
  // A missing parameter reads as kAttrNone, so a type check below also proves that the parameter
  // exists before p[i] is used.
  auto type = [&](size_t i) { return i < p.size() ? p[i].attr & optee::kAttrTypeMask : optee::kAttrNone; };

  uint32_t ret = kOk;
  uint32_t origin = kOriginTa;
  switch (h.cmd) {
    case optee::kCmdOpenSession: {
      // The first meta parameter carries the application's identifier, the second the client
      // identity and the login kind.
      if (p.size() < 2 || p[0].attr != optee::kAttrMetaValueInput ||
          p[1].attr != optee::kAttrMetaValueInput) {
        problem("open without the two meta parameters");
        ret = kBadParameters;
        origin = kOriginTee;
        break;
      }
      Opened_session s;
      std::memcpy(s.ta.data(), &p[0].a, 8);
      std::memcpy(s.ta.data() + 8, &p[0].b, 8);
      std::memcpy(s.client.data(), &p[1].a, 8);
      std::memcpy(s.client.data() + 8, &p[1].b, 8);
      s.login = static_cast<uint32_t>(p[1].c);
      if (s.ta != kTaUuid) {
        ret = kItemNotFound;
        origin = kOriginTee;
        break;
      }
      std::lock_guard<std::mutex> g(mu_);
      h.session = next_session_++;
      sessions_[h.session] = s;
      break;
    }
    case optee::kCmdInvoke: {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (sessions_.count(h.session) == 0) {
          ret = kBadState;
          origin = kOriginTee;
          // Leaves the outer switch, as the inner one has not begun, so the error still goes
          // through the common write-back.
          break;
        }
      }
      switch (h.func) {
        case kTaAdd:
          if (type(0) != optee::kAttrValueInput ||
              (type(1) != optee::kAttrValueOutput && type(1) != optee::kAttrValueInout)) {
            ret = kBadParameters;
            break;
          }
          // The sum is cut to 32 bits: 0xffffffff and 2 give 1. The second result is the exclusive
          // or, so 1 and 1 give 2 and 0.
          p[1].a = static_cast<uint32_t>(p[0].a + p[0].b);
          p[1].b = static_cast<uint32_t>(p[0].a ^ p[0].b);
          break;
        case kTaReverse: {
          uint8_t *b = type(0) == optee::kAttrTmemInout ? memref(0) : nullptr;
          if (b == nullptr) {
            ret = kBadParameters;
            break;
          }
          std::reverse(b, b + p[0].b);
          break;
        }
        case kTaFill: {
          uint8_t *b =
              type(0) == optee::kAttrTmemOutput || type(0) == optee::kAttrTmemInout ? memref(0) : nullptr;
          if (b == nullptr || type(1) != optee::kAttrValueInput) {
            ret = kBadParameters;
            break;
          }
          const uint64_t count = static_cast<uint32_t>(p[1].b);
          if (count > p[0].b) {
            ret = kShortBuffer;
          } else {
            std::memset(b, static_cast<int>(p[1].a & 0xff), count);
          }
          // Set in both cases. With 2 bytes offered and 7 wanted, nothing is written and the size
          // comes back as 7.
          p[0].b = count;
          break;
        }
        case kTaFail:
          ret = kTaFailResult;
          break;
        case kTaRefuse:
          // Skips the write-back, so the sentinels stay in place while the command is still
          // echoed.
          return;  // the record stays as the normal world wrote it
        case kTaSum: {
          uint8_t *b =
              type(0) == optee::kAttrTmemInput || type(0) == optee::kAttrTmemInout ? memref(0) : nullptr;
          if (b == nullptr || type(1) != optee::kAttrValueOutput) {
            ret = kBadParameters;
            break;
          }
          uint32_t sum = 0;
          for (uint64_t i = 0; i < p[0].b; ++i)
            sum += b[i];
          // Returns the length and the byte total: the bytes 1, 2, 3 give 3 and 6.
          p[1].a = static_cast<uint32_t>(p[0].b);
          p[1].b = sum;
          break;
        }
        default:
          ret = kBadParameters;
          break;
      }
      break;
    }
    case optee::kCmdCloseSession: {
      std::lock_guard<std::mutex> g(mu_);
      if (sessions_.erase(h.session) == 0) problem("close of an unknown session");
      origin = kOriginTee;
      break;
    }
    default:
      problem("unknown message command");
      ret = kBadParameters;
      origin = kOriginTee;
      break;
  }
  h.ret = ret;
  h.ret_origin = origin;
  // Both copies finish before poll_rings() appends the echo, whose release store makes the results
  // visible with it.
  if (!p.empty()) std::memcpy(rec + sizeof h, p.data(), p.size() * sizeof(optee::Msg_param));
  std::memcpy(rec, &h, sizeof h);
}

std::optional<std::vector<uint8_t>> Stand_in_secure::file_request(const std::vector<uint8_t> &request,
                                                                  std::chrono::milliseconds timeout) {
  // Shared, and the request is copied, because the job or the answer may come after this call has
  // timed out and returned.
  auto done = std::make_shared<std::promise<std::vector<uint8_t>>>();
  auto result = done->get_future();
  if (!post([this, request, done] {
        // A refused job sets no value, so the caller waits out its full timeout and gets nothing.
        // The same happens while an earlier file request is still unanswered.
        if (ree_ == nullptr || request.size() > ree_size_ || on_file_answer_) {
          problem("file request impossible now");
          return;
        }
        // The request must be in the buffer before the entry announces it.
        std::memcpy(ree_, request.data(), request.size());
        on_file_answer_ = [this, done](const nq::Entry &) {
          // Copies the whole buffer, not just the part the request used, so the caller finds the
          // answer's extent itself.
          done->set_value(std::vector<uint8_t>(ree_, ree_ + ree_size_));
        };
        append_out(nq::Entry{nq::kAgentRequest, nq::kAgentFile, next_token_++, 0, 0, 0, 0, 0});
        ring_doorbell();
      }))
    return std::nullopt;
  if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result.get();
}

std::optional<nq::Entry> Stand_in_secure::time_request(uint64_t clock, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<nq::Entry>>();
  auto result = done->get_future();
  // The clock travels in the entry's first argument and the answer is the entry that comes back,
  // so the shared buffer is not needed.
  if (!post([this, clock, done] {
        if (out_.capacity == 0 || on_time_answer_) {
          problem("time request impossible now");
          return;
        }
        on_time_answer_ = [done](const nq::Entry &e) { done->set_value(e); };
        append_out(nq::Entry{nq::kAgentRequest, nq::kAgentTime, next_token_++, clock, 0, 0, 0, 0});
        ring_doorbell();
      }))
    return std::nullopt;
  if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result.get();
}

bool Stand_in_secure::overfill_out_ring(uint64_t count, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  if (!post([this, count, done] {
        if (out_.capacity == 0) {
          done->set_value(false);
          return;
        }
        // The thread writes all entries in one go, with tokens counting up from 0xf000, and rings
        // once at the end. True means written and rung, not that they were read.
        for (uint64_t i = 0; i < count; ++i)
          append_out(nq::Entry{kUnknownCode, 0, 0xf000 + i, 0, 0, 0, 0, 0});
        ring_doorbell();
        done->set_value(true);
      }))
    return false;
  return result.wait_for(timeout) == std::future_status::ready && result.get();
}

}  // namespace host::test
