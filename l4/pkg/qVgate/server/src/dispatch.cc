#include "dispatch.h"

#include <l4/sys/ipc.h>
#include <l4/sys/thread.h>

#include "log.h"
#include "t_smc_call.h"

namespace qvgate {

namespace {

// Set by instance() alone, so wake_dispatcher can look without creating a dispatcher, and one
// constructed directly is not woken by it.
std::atomic<Nq_dispatcher *> g_dispatcher{nullptr};

// Logs a bad ring header when a ring turns bad (not at every look).
void note_fault(const char *ring, const Ring_look &l, Ring_fault &last) {
  if (l.fault != Ring_fault::none && l.fault != last)
    QVGATE_WARN("refused %s ring header (capacity=%llu producer=%llu): %s\n", ring,
                static_cast<unsigned long long>(l.capacity), static_cast<unsigned long long>(l.producer),
                ring_fault_text(l.fault));
  // Stored even when there is no fault, which re-arms the log: a ring that is bad, bad, good, then
  // bad again with the same fault is logged twice.
  last = l.fault;
}

}  // namespace

struct Nq_dispatcher::Rings {
  Nq_reader command;
  Nq_reader sync;
  Ring_fault command_fault = Ring_fault::none;  // dispatcher thread only
  Ring_fault sync_fault = Ring_fault::none;     // dispatcher thread only
  std::mutex out_ring_lock;                     // guards out and out_fault
  Nq_writer out;
  Ring_fault out_fault = Ring_fault::none;
};

Nq_dispatcher &Nq_dispatcher::instance() {
  static Nq_dispatcher *const d = [] {
    // Lives for the program; its threads never end.
    auto *p = new Nq_dispatcher([] { (void)do_smc_call(SMC_OUT_RING_NOTIFY); });
    g_dispatcher.store(p, std::memory_order_release);
    p->thread_started_ = p->start_thread();
    return p;
  }();
  return *d;
}

Nq_dispatcher::Nq_dispatcher(Doorbell_fn doorbell) : doorbell_(std::move(doorbell)) {}

Nq_dispatcher::~Nq_dispatcher() {
  // Queued tasks capture this, so the pool is stopped before the members they use are destroyed.
  if (pool_) pool_->stop();
}

void Nq_dispatcher::add_async(uint64_t code, int32_t reply, Handler_fn fn) {
  async_.push_back(Nq_handler{code, reply, std::move(fn)});
}

void Nq_dispatcher::add_sync(uint64_t code, int32_t reply, Handler_fn fn) {
  sync_.push_back(Nq_handler{code, reply, std::move(fn)});
}

int Nq_dispatcher::init(int workers, const Queue_regions &regions) {
  auto c = Nq_ring::make(regions.command), o = Nq_ring::make(regions.out), s = Nq_ring::make(regions.sync);
  // Checked before anything is started, so a refused region leaves the pool and rings as they
  // were.
  if (!c || !o || !s) return -22;
  pool_ = std::make_unique<Worker_pool>();
  pool_->start(workers);
  rings_owner_.reset(new Rings{Nq_reader(*c), Nq_reader(*s), {}, {}, {}, Nq_writer(*o), {}});
  // Comes after pool_ is set: a thread that loads the rings with acquire also sees the pool.
  rings_.store(rings_owner_.get(), std::memory_order_release);
  return 0;
}

const Nq_dispatcher::Nq_handler *Nq_dispatcher::find(const std::vector<Nq_handler> &table,
                                                     uint64_t code) const {
  for (const Nq_handler &h : table)
    if (h.code == code) return &h;
  return nullptr;
}

void Nq_dispatcher::drain() {
  Rings *r = rings_.load(std::memory_order_acquire);
  if (!r || !pool_) {
    QVGATE_ERR("dispatch", "ERROR: (dispatch) running environment is not ready\n");
    return;
  }
  // Handlers run here on the draining thread, so a slow one delays the command ring; an entry with
  // an unlisted code is dropped.
  auto sync = r->sync.drain([this](const Nq_entry &e) {
    if (const Nq_handler *h = find(sync_, e.w0)) h->fn(e);
  });
  note_fault("synchronous", sync.last, r->sync_fault);
  // The entry is captured by value because the task may run after this callback has returned.
  auto cmd = r->command.drain([this](const Nq_entry &e) { pool_->push([this, e] { run_task(e); }); });
  note_fault("command", cmd.last, r->command_fault);
}

// An entry whose code has no handler is still echoed; only a handler with reply 0 suppresses the
// echo.
void Nq_dispatcher::run_task(const Nq_entry &e) {
  const Nq_handler *h = find(async_, e.w0);
  if (h) {
    h->fn(e);
    if (h->reply == 0) return;
  }
  (void)append_out_entry(e);
}

bool Nq_dispatcher::append_out_entry(const Nq_entry &e) {
  Rings *r = rings_.load(std::memory_order_acquire);
  if (!r) return false;
  std::lock_guard<std::mutex> order(out_lock_);
  {
    std::lock_guard<std::mutex> g(r->out_ring_lock);
    Ring_look l = r->out.append(e);
    note_fault("out", l, r->out_fault);
    if (l.fault != Ring_fault::none) return false;
  }
  // The ring's own lock is already released here, while out_lock_ still keeps other writers out.
  if (doorbell_) doorbell_();
  return true;
}

bool Nq_dispatcher::start_thread() {
  if (pthread_create(&thread_, nullptr, run_main, this) != 0) {
    QVGATE_ERR("dispatch", "failed to create the dispatcher thread\n");
    return false;
  }
  // Waits until the new thread has stored its capability and set ready_, so both are in place when
  // this returns true.
  start_lock_.acquire();
  return true;
}

void *Nq_dispatcher::run_main(void *self) {
  auto *d = static_cast<Nq_dispatcher *>(self);
  d->thread_cap_.store(l4re_this_thread_cap(), std::memory_order_relaxed);
  // Release order makes the capability stored above visible to whoever sees ready_ as true, which
  // is why wake_dispatcher may load it relaxed.
  d->ready_.store(true, std::memory_order_release);
  d->start_lock_.release();
  d->run();
}

void Nq_dispatcher::run() {
  l4_utcb_t *u = l4_utcb();
  for (;;) {
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
    // Neither label nor payload is examined: a message from any sender causes one drain, and a
    // failed receive just waits again.
    if (t.has_error()) continue;
    drain();
  }
}

void Nq_dispatcher::wake_dispatcher(void *) {
  Nq_dispatcher *d = g_dispatcher.load(std::memory_order_acquire);
  if (!d || !d->ready()) return;
  l4_cap_idx_t cap = d->thread_cap_.load(std::memory_order_relaxed);
  (void)l4_ipc_send(cap, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
}

}  // namespace qvgate
