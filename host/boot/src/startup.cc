// The start-up program's set-up on the Machine and its signal loop.
#include <host_boot/startup.h>

#include <unistd.h>

#include <thread>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <qv_pf_log.h>

#include "machine_actions.h"
#include "startup_state.h"

namespace host::boot {

namespace {

// The loop looks at the stop flag this often (kernel time).
constexpr uint64_t kPollUs = 50'000;

std::string quote(const std::string &s) {
  return "'" + s + "'";
}

// Reports the outcome of the thread's set-up to boot(), which waits on cv. An empty error means
// success. Flag and text are set under one lock, so the waiter cannot see one without the other.
void finish_ready(Startup::State &s, std::string error) {
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.ready_done = true;
    s.ready_error = std::move(error);
  }
  s.cv.notify_all();
}

// Serves the signal gate until asked to stop or the task is gone.
void serve(Startup::State &s, Sequencer &seq) {
  // The UTCB belongs to the calling thread, so serve() has to run on the thread that was attached.
  l4_utcb_t *u = l4_utcb();
  // Sending has no limit, receiving gives up after 50,000 µs. An idle loop therefore looks at the
  // stop flag about every 50 ms.
  const l4_timeout_t poll = l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(kPollUs));
  uint64_t errors = 0;
  while (!s.stop.load(std::memory_order_acquire)) {
    l4_umword_t label = 0;
    l4_msgtag_t tag = l4_ipc_wait(u, &label, poll);
    if (tag.has_error()) {
      l4_umword_t e = l4_ipc_error(tag, u);
      // The receive timeout is the normal idle tick, not an error.
      if (e == L4_IPC_RETIMEOUT) continue;
      if (!s.m.alive(s.local)) {
        s.log(QV_LOG_ERROR, "the start-up task is gone; no more signals are served");
        return;
      }
      // Logged the first time and then every 1000th, so a failing kernel
      // connection does not flood the log.
      if (errors++ % 1000 == 0)
        s.log(QV_LOG_ERROR, "waiting for a signal failed (ipc error " + std::to_string(e) + ", " +
                                std::to_string(errors) + " so far)");
      // A wait that fails at once would otherwise make this loop spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The two low bits carry the sender's rights, so they are masked off before comparing: 0x5172
    // counts as 0x5170.
    if ((label & ~l4_umword_t(3)) == kUnservedLabel) {
      // A gate of a task that was not started: no one will ever serve it.
      (void)l4_ipc_reply(u, l4_msgtag(-L4_ENOSYS, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
      continue;
    }
    if ((label & ~l4_umword_t(3)) != kSignalLabel) {
      s.log(QV_LOG_WARN, "message with label " + std::to_string(label) + " ignored");
      (void)l4_ipc_reply(u, l4_msgtag(-L4_EBADPROTO, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
      continue;
    }
    (void)seq.on_signal();
    {
      // Counted after on_signal() has returned, so whoever sees the new count knows that the
      // signal's step is done. mu is not held while steps run.
      std::lock_guard<std::mutex> g(s.mu);
      ++s.signals;
    }
    s.cv.notify_all();
    // Answers a caller; a plain send (as the gateway signals) has no one waiting.
    (void)l4_ipc_reply(u, l4_msgtag(0, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
  }
}

// Start-up on the new thread, where the order matters: attach, adopt the connection, bind the
// signal gate, start the fixed tasks, report ready, serve. Each early return first calls
// finish_ready, otherwise boot() would sit out its whole timeout.
void *thread_main(void *arg) {
  Startup::State &s = *static_cast<Startup::State *>(arg);
  auto lt = s.m.attach_current_thread(s.local);
  if (!lt) {
    finish_ready(s, "cannot attach a thread to the start-up task");
    return nullptr;
  }
  int rc = host_runtime_adopt_thread(lt->fd, lt->cap);
  if (rc != 0) {
    // Adoption failed, so the descriptor still belongs to this function.
    close(lt->fd);
    finish_ready(s, "cannot adopt the start-up thread's connection (err=" + std::to_string(rc) + ")");
    return nullptr;
  }
  // From here on the runtime owns the connection and closes it when this
  // thread ends, which ends the kernel thread and orphans the signal gate.
  long r = l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(Startup::kSignalSlot), lt->cap, kSignalLabel));
  if (r < 0) {
    finish_ready(s, "cannot bind the signal gate (err=" + std::to_string(r) + ")");
    return nullptr;
  }
  s.thread_cap = lt->cap;
  Machine_actions actions(s);
  Sequencer seq(s.d, actions, [&s](int level, const std::string &line) { s.log(level, line); });
  (void)seq.start_fixed();
  // Ready is reported after the fixed tasks were tried, so ready_timeout has to cover starting
  // them too.
  finish_ready(s, {});
  serve(s, seq);
  return nullptr;
}

// Takes back what boot() made (after the thread has ended).
void tear_down(Startup::State &s) {
  // The valid() tests let this run after a boot() that stopped halfway.
  if (s.local.valid()) s.m.kill(s.local);
  for (auto &[name, g] : s.gates)
    if (g.valid()) s.m.release(g);
  s.gates.clear();
  if (s.signal.valid()) s.m.release(s.signal);
  s.signal = Obj_ref{};
}

void stop_thread(Startup::State &s) {
  // Makes the call harmless when no thread was created or it was already joined; joining twice is
  // undefined.
  if (!s.thread_started) return;
  // Pairs with the acquire load in serve(). A step in progress finishes first, so the join can
  // take longer than one poll.
  s.stop.store(true, std::memory_order_release);
  pthread_join(s.thread, nullptr);
  s.thread_started = false;
}

}  // namespace

void Startup::State::log(int level, const std::string &line) const {
  if (o.log) {
    o.log(level, line);
    return;
  }
  qv_pf_log_msg(level, "boot: %s", line.c_str());
}

// Creates the gates, then the local task that holds them, then the thread, and waits until the
// thread is ready. Any failure goes through fail, which ends the thread before taking back the
// objects it uses, and returns null.
std::unique_ptr<Startup> Startup::boot(Machine &m, Description d, Startup_options o, std::string *error) {
  auto s = std::make_unique<State>(m, std::move(d), std::move(o));
  auto fail = [&](std::string why) -> std::unique_ptr<Startup> {
    stop_thread(*s);
    tear_down(*s);
    s->log(QV_LOG_ERROR, why);
    if (error) *error = std::move(why);
    return nullptr;
  };

  s->boot_dir = s->o.boot_dir.empty() ? s->d.boot_dir : s->o.boot_dir;
  s->platform = s->o.platform;
  // emplace keeps an existing entry, so an object given in the options wins over the Machine's
  // own.
  s->platform.emplace("arm_smc", m.smc());
  s->platform.emplace("icu", m.icu());
  s->platform.emplace("sigma0", m.sigma0());
  s->platform.emplace("rom", m.rom());

  for (const Gate_spec &g : s->d.gates) {
    Obj_ref ref = m.create_gate();
    if (!ref.valid()) return fail("cannot create gate " + quote(g.name));
    s->gates[g.name] = ref;
  }
  s->signal = m.create_gate();
  if (!s->signal.valid()) return fail("cannot create the signal gate");

  host::Task_spec local;
  local.tag = s->o.tag;
  // The signal gate must stay first in the list: slots are counted from kSignalSlot in push order.
  // With two report gates they get kSignalSlot + 1 and + 2, and next_slot becomes kSignalSlot + 3.
  local.caps.push_back(Named_obj{"ned_goon_signal", s->signal, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
  uint64_t slot = kSignalSlot + 1;
  for (const std::string &name : s->d.report_gates()) {
    local.caps.push_back(Named_obj{name, s->gates.at(name), L4_CAP_FPAGE_RWS, 0, 0});
    s->report_slots[name] = slot++;
  }
  s->next_slot = slot;
  s->local = m.create_local_task(local);
  if (!s->local.valid()) return fail("cannot create the start-up task");

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The thread gets a plain pointer to the State. Moving the unique_ptr into Startup later leaves
  // that address unchanged.
  int rc = host_runtime_pthread_create_plain(&s->thread, &attr, thread_main, s.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("cannot create the start-up thread (" + std::to_string(rc) + ")");
  s->thread_started = true;

  std::string ready_error;
  {
    std::unique_lock<std::mutex> l(s->mu);
    // The predicate covers a thread that was ready before this wait began, as well as spurious
    // wake-ups.
    if (!s->cv.wait_for(l, s->o.ready_timeout, [&] { return s->ready_done; }))
      ready_error = "the start-up thread did not get ready in time";
    else
      ready_error = s->ready_error;
  }
  // Must come after the block above has released mu: fail joins the thread, which may itself need
  // mu in finish_ready.
  if (!ready_error.empty()) return fail(ready_error);
  return std::unique_ptr<Startup>(new Startup(std::move(s)));
}

Startup::Startup(std::unique_ptr<State> s) : s_(std::move(s)) {}

// The thread is joined first, since it uses the gates and the State until it ends.
Startup::~Startup() {
  stop_thread(*s_);
  tear_down(*s_);
}

Obj_ref Startup::gate(const std::string &name) const {
  auto it = s_->gates.find(name);
  return it == s_->gates.end() ? Obj_ref{} : it->second;
}

Obj_ref Startup::signal_gate() const {
  return s_->signal;
}
Task_ref Startup::local_task() const {
  return s_->local;
}

// Takes the lock because tasks can change while the thread runs. An unknown name gives an empty
// Task_ref.
Task_ref Startup::task(const std::string &name) const {
  std::lock_guard<std::mutex> g(s_->mu);
  auto it = s_->tasks.find(name);
  return it == s_->tasks.end() ? Task_ref{} : it->second;
}

uint64_t Startup::signals() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->signals;
}

// n is the total since boot, not a number of new signals: after three signals, waiting for 3
// returns true at once. False means the time ran out.
bool Startup::wait_signals(uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(s_->mu);
  return s_->cv.wait_for(l, timeout, [&] { return s_->signals >= n; });
}

}  // namespace host::boot
