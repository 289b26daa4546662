/*
 * Builds the surroundings a gateway task runs in and drives it through its start-up. World::get()
 * creates the shared state: the machine, the gates, the queue file, one thread that counts
 * start-up signals and one that serves the loader, its handler and the tester service. These
 * threads record what arrives under `lock` and notify `cv`, which the World wait functions sleep
 * on. For a test, the fixture attaches its monitor, clears the records, starts a gateway on the
 * same gates and answers the signals with reports, stage by stage.
 */
#include "gateway_world.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <semaphore>
#include <thread>

#include <host_machine/test_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>
#include <l4/cxx/ipc_server>
#include <l4/re/env>
#include <l4/re/util/object_registry>

#ifndef QVGATE_CT_CLOCK_SCALE
#define QVGATE_CT_CLOCK_SCALE 1.0
#endif

namespace qvgate_ct {

double clock_scale() {
  return QVGATE_CT_CLOCK_SCALE;
}

l4_timeout_t watchdog() {
  // Kernel time runs at the scaled speed, so the limit is scaled as well: at 0.5, 10 s of real
  // time are 5,000,000 kernel microseconds. Send and receive each get the full limit.
  uint16_t t = l4_timeout_rel_us(uint64_t(10'000'000 * clock_scale()));
  return l4_timeout(t, t);
}

// ---- the world -----------------------------------------------------------------------

namespace {

class Recorder : public L4::Server_object_t<L4::Kobject> {
 public:
  explicit Recorder(World::State *s) : s_(s) {}

 protected:
  World::State *s_;
};

}  // namespace

struct World::State {
  std::unique_ptr<host::Machine> m;
  host::Obj_ref ned, vfs, msg, irq_state, reetime, loader, tester;
  host::Task_ref self;
  std::string qfile;
  std::atomic<bool> stopping{false};
  std::thread ned_thread, loader_thread;

  std::mutex mon_lock;
  Fake_monitor *mon = nullptr;  // guarded by mon_lock

  std::mutex lock;
  std::condition_variable cv;
  size_t signals = 0;                                                        // guarded by lock
  std::vector<Loader_call> loader_calls;                                     // guarded by lock
  std::vector<Loader_call> handler_calls;                                    // guarded by lock
  std::vector<std::array<uint64_t, 3>> tester_calls;                         // guarded by lock
  bool refuse_handler = false, no_capability = false, hold_handler = false;  // guarded by lock
  // One release lets one held request go. A release made early stays counted, and at most 16 may
  // be outstanding.
  std::counting_semaphore<16> hold{0};
  // Written by the loader thread before it reports ready, then read on that same thread, so it
  // needs no lock.
  L4::Cap<void> handler_gate;
};

namespace {

class Handler : public Recorder {
 public:
  using Recorder::Recorder;
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    Loader_call c{};
    ios >> c.op >> c.addr >> c.size;
    bool hold;
    {
      std::lock_guard<std::mutex> g(s_->lock);
      s_->handler_calls.push_back(c);
      hold = s_->hold_handler;
    }
    s_->cv.notify_all();
    // Waits without `lock`, so the test can see the recorded request while it is held. The loader
    // and tester services run on this same thread and stand still meanwhile; the 10 s limit ends
    // the hold if no release comes.
    if (hold) (void)s_->hold.try_acquire_for(10s);
    return 0;
  }
};

class Loader : public Recorder {
 public:
  using Recorder::Recorder;
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    Loader_call c{};
    ios >> c.op;
    // Only operation 2 carries an address and a size; the record of another operation shows zeros
    // there.
    if (c.op == 2) ios >> c.addr >> c.size;
    bool refuse, no_cap;
    {
      std::lock_guard<std::mutex> g(s_->lock);
      s_->loader_calls.push_back(c);
      refuse = s_->refuse_handler;
      no_cap = s_->no_capability;
    }
    s_->cv.notify_all();
    if (c.op == 2) return 0;
    if (c.op != 3) return -L4_ENOSYS;
    if (refuse) return -L4_EINVAL;
    if (!no_cap) ios << L4::Ipc::Snd_fpage::obj(s_->handler_gate, L4_CAP_FPAGE_RWS);
    return 0;
  }
};

class Tester : public Recorder {
 public:
  using Recorder::Recorder;
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    uint64_t op = 0, a = 0;
    uint32_t b = 0;
    ios >> op >> a >> b;
    {
      std::lock_guard<std::mutex> g(s_->lock);
      s_->tester_calls.push_back({op, a, b});
    }
    s_->cv.notify_all();
    return 0;
  }
};

World::State *make_state() {
  auto *s = new World::State;
  host::Machine_config c;
  c.clock_scale = clock_scale();
  s->m = std::make_unique<host::Machine>(c);
  host::Machine &m = *s->m;
  s->m->set_smc_handler([s](const uint64_t in[8], uint64_t out[4]) {
    // Holding the lock across the call makes set_monitor(nullptr) wait for a running one; once
    // that returns, the handler no longer touches the fixture's monitor, which may then be
    // destroyed.
    std::lock_guard<std::mutex> g(s->mon_lock);
    if (s->mon) {
      s->mon->call(in, out);
    } else {
      for (unsigned i = 0; i < 4; ++i)
        out[i] = 0;
    }
  });
  s->ned = m.create_gate();
  s->vfs = m.create_gate();
  s->msg = m.create_gate();
  s->irq_state = m.create_gate();
  s->reetime = m.create_gate();
  s->loader = m.create_gate();
  s->tester = m.create_gate();

  host::Task_spec t;
  t.tag = "qvgate_test";
  // Entries with server rights are gates this process serves; the others it only calls.
  // start_gateway hands out the same gates from the other side: the one served here as
  // "ned_server" is the gateway's "ned_goon_signal".
  t.caps = {
      {"ned_server", s->ned, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
      {"ned_goon_signal", s->ned},
      {"qvgate_vfs", s->vfs},
      {"qvgate_msg", s->msg},
      {"qvgate_irq_state", s->irq_state},
      {"qvgate_reetime", s->reetime},
      {"zor_loader", s->loader, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
      {"tester_server", s->tester, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
  };
  s->self = host::adopt_test_process(m, t, nullptr);
  if (!s->self.valid()) std::abort();

  s->qfile = m.work_dir() + "/queue_memory";
  int fd = open(s->qfile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The file needs its full length before it is mapped, as touching a mapped page past its end
  // faults. The rings reach 0x3000 + 3 * 1088 = 15552, within the 16384 bytes.
  if (fd < 0 || ftruncate(fd, kQueueFileSize) != 0) std::abort();
  close(fd);

  // The start-up program: counts the signals.
  std::promise<void> ned_ready;
  s->ned_thread = std::thread([s, &ned_ready] {
    l4_cap_idx_t gate = l4re_env_get_cap("ned_server");
    bool bound = l4_error(l4_ipc_gate_bind_thread(gate, L4::Thread::self().cap(), 0x10)) == 0;
    // Set even when the bind failed, so that make_state does not hang; the thread then ends and no
    // signal is counted.
    ned_ready.set_value();
    if (!bound) return;
    while (!s->stopping) {
      l4_umword_t label = 0;
      l4_msgtag_t tag = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
      if (tag.has_error()) continue;
      {
        std::lock_guard<std::mutex> g(s->lock);
        ++s->signals;
      }
      s->cv.notify_all();
    }
  });
  ned_ready.get_future().wait();

  // The loader, its request handler and "tester_server".
  std::promise<void> loader_ready;
  s->loader_thread = std::thread([s, &loader_ready] {
    L4Re::Util::Registry_server<> srv;
    Handler handler(s);
    Loader loader(s);
    Tester tester(s);
    s->handler_gate = srv.registry()->register_obj(&handler);
    bool ok = s->handler_gate.is_valid() && srv.registry()->register_obj(&loader, "zor_loader").is_valid() &&
              srv.registry()->register_obj(&tester, "tester_server").is_valid();
    loader_ready.set_value();
    if (!ok) return;
    srv.loop_while([s] { return !s->stopping; });
  });
  loader_ready.get_future().wait();
  return s;
}

class World_env : public ::testing::Environment {
 public:
  void SetUp() override { (void)World::get(); }
  void TearDown() override {
    World::State *s = World::get().s;
    // Set before the machine goes, so that a thread whose IPC then fails finds it in its loop
    // condition and ends. Both threads use the state until they are joined.
    s->stopping = true;
    s->m.reset();  // kills the tasks; blocked IPC of our threads fails
    s->ned_thread.join();
    s->loader_thread.join();
    delete s;
    World::get().s = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new World_env);

}  // namespace

World &World::get() {
  static World w;
  if (!w.s) w.s = make_state();
  return w;
}

host::Machine &World::machine() {
  return *s->m;
}

void World::set_monitor(Fake_monitor *m) {
  std::lock_guard<std::mutex> g(s->mon_lock);
  s->mon = m;
}

void World::reset_signals() {
  std::lock_guard<std::mutex> g(s->lock);
  s->signals = 0;
}

size_t World::signals() {
  std::lock_guard<std::mutex> g(s->lock);
  return s->signals;
}

bool World::wait_signals(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(s->lock);
  // The count is cumulative since reset_signals, so a signal that came before the wait is not
  // lost, and extra ones do no harm.
  return s->cv.wait_for(g, limit, [&] { return s->signals >= n; });
}

void World::reset_loader(bool refuse_handler, bool no_capability, bool hold_handler) {
  std::lock_guard<std::mutex> g(s->lock);
  s->loader_calls.clear();
  s->handler_calls.clear();
  s->tester_calls.clear();
  s->refuse_handler = refuse_handler;
  s->no_capability = no_capability;
  s->hold_handler = hold_handler;
  // Drops releases left from an earlier test, which would let the first held request through at
  // once.
  while (s->hold.try_acquire()) {
  }
}

std::vector<Loader_call> World::loader_calls() {
  std::lock_guard<std::mutex> g(s->lock);
  return s->loader_calls;
}

std::vector<Loader_call> World::handler_calls() {
  std::lock_guard<std::mutex> g(s->lock);
  return s->handler_calls;
}

bool World::wait_handler_calls(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(s->lock);
  return s->cv.wait_for(g, limit, [&] { return s->handler_calls.size() >= n; });
}

void World::release_handler() {
  s->hold.release();
}

std::vector<std::array<uint64_t, 3>> World::tester_calls() {
  std::lock_guard<std::mutex> g(s->lock);
  return s->tester_calls;
}

std::string World::queue_file() const {
  return s->qfile;
}

host::Task_ref World::start_gateway(const Gateway_options &o) {
  host::Machine &m = *s->m;
  host::Task_spec t;
  t.program = QVGATE_TEST_PROGRAM;
  t.tag = "qvgate";
  t.icu = true;
  t.env = {"QVGATE_TEST_QUEUE_FILE=" + s->qfile};
  t.env.insert(t.env.end(), o.env.begin(), o.env.end());
  const unsigned srv = L4_FPAGE_C_OBJ_RIGHTS;
  // Leaving one out lets a test run the gateway without that capability; without "arm_smc",
  // do_smc_call there returns -1.
  if (o.ned) t.caps.push_back({"ned_goon_signal", s->ned});
  if (o.arm_smc) t.caps.push_back({"arm_smc", m.smc()});
  t.caps.push_back({"icu", m.icu()});
  t.caps.push_back({"qvgate_vfs", s->vfs, L4_CAP_FPAGE_RWS, srv});
  t.caps.push_back({"qvgate_msg", s->msg, L4_CAP_FPAGE_RWS, srv});
  t.caps.push_back({"qvgate_irq_state", s->irq_state, L4_CAP_FPAGE_RWS, srv});
  t.caps.push_back({"qvgate_reetime", s->reetime, L4_CAP_FPAGE_RWS, srv});
  t.caps.push_back({"zor_loader", s->loader});
  t.caps.push_back({"tester_server", s->tester});
  host::Task_ref task = m.create_task(t);
  if (!task.valid() || !m.start(task)) ADD_FAILURE() << "the gateway task did not start";
  return task;
}

// ---- calls from the test task -------------------------------------------------------

Call_result call_service(const char *cap, long label, const std::vector<uint64_t> &words,
                         l4_cap_idx_t rcv_slot) {
  l4_cap_idx_t dest = l4re_env_get_cap(cap);
  auto end = Clock::now() + 10s;
  for (;;) {
    l4_utcb_t *u = l4_utcb();
    for (size_t i = 0; i < words.size(); ++i)
      u->mrs.mr[i] = words[i];
    u->brs.bdr = 0;
    // Offers the reply a single capability slot, or none when the caller gave no valid one. The
    // slot is withdrawn after the call, so that later IPC on this thread cannot receive into it.
    u->brs.br[0] = l4_is_valid_cap(rcv_slot) ? ((rcv_slot & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP) : 0;
    u->brs.br[1] = 0;
    l4_msgtag_t t = l4_ipc_call(dest, u, l4_msgtag(label, unsigned(words.size()), 0, 0), watchdog());
    u->brs.br[0] = 0;
    Call_result r;
    r.label = l4_error_u(t, u);
    // Only a gate without a server is retried, for up to 10 s; other IPC errors and negative
    // replies go straight back.
    if (r.label == -(long(L4_EIPC_LO) + long(L4_IPC_ENOT_EXISTENT)) && Clock::now() < end) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    // After a failed IPC the registers hold no reply, so the result keeps its zeros and the label
    // alone tells what happened.
    if (!t.has_error()) {
      r.words = t.words();
      r.items = t.items();
      for (unsigned i = 0; i < 4; ++i)
        r.mr[i] = u->mrs.mr[i];
    }
    return r;
  }
}

long report(uint64_t code, std::optional<uint64_t> status) {
  // The word count differs: report(67) sends {67}, report(65, 0) sends {65, 0}.
  std::vector<uint64_t> w{code};
  if (status) w.push_back(*status);
  return call_service("qvgate_msg", 0, w).label;
}

// ---- the fixture ------------------------------------------------------------------------

void Gateway_test::SetUp() {
  slots_ = l4re_util_cap_used();
  w.set_monitor(&mon);
  w.reset_signals();
  w.reset_loader();
  nw.clear();
}

void Gateway_test::TearDown() {
  host::Machine &m = w.machine();
  if (gw.valid()) {
    if (!m.alive(gw)) {
      // Say how a gateway that ended on its own ended (tests of failure
      // paths expect it; elsewhere it explains the failure).
      auto e = m.wait_exit(gw, 1s);
      if (e && !(e->how == host::Task_exit::How::exit_call && e->value == 0))
        ADD_FAILURE() << "the gateway ended: how " << int(e->how) << ", value " << e->value;
    }
    // The next test reuses the gates and the queue file, so this gateway has to be gone first.
    m.kill(gw);
    (void)m.wait_exit(gw, 5s);
  }
  w.set_monitor(nullptr);
  EXPECT_EQ(l4re_util_cap_used(), slots_) << "capability slots of the test task leaked";
}

bool Gateway_test::logged(const std::string &text) {
  for (const std::string &l : w.machine().log_lines(gw))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void Gateway_test::boot(size_t services, const Gateway_options &o) {
  gw = w.start_gateway(o);
  // With `services` = 2, signals 1 and 2 are answered with code 65 and signal 3 with code 67. The
  // counts start at the reset in SetUp, so a second boot in one test needs reset_signals first.
  for (size_t k = 1; k <= services; ++k) {
    // A failed ASSERT leaves just this function, so a caller that must not go on has to check
    // HasFatalFailure.
    ASSERT_TRUE(w.wait_signals(k)) << "signal " << k;
    ASSERT_EQ(report(65, 0), 0);
  }
  ASSERT_TRUE(w.wait_signals(services + 1));
  ASSERT_EQ(report(67), 0);
  ASSERT_TRUE(mon.wait_for(0xB2000007, 1)) << "no start-up report";
  version = nw.version();  // read before the headers overwrite its first bytes
  nw.format();
}

void Gateway_test::start_core_tee() {
  // Both counts are read before the command goes out, so that its effects show as new: after
  // boot() with one service the signal count is 2, and the wait is for 3.
  size_t before = w.signals();
  size_t out_before = nw.out().size();
  nw.push(0, qvgate::Nq_entry{66, 0, 0x66});
  nw.raise();
  ASSERT_TRUE(w.wait_signals(before + 1));
  ASSERT_EQ(report(68), 0);
  ASSERT_TRUE(nw.wait_out(out_before + 1));
  EXPECT_EQ(nw.out().back(), (qvgate::Nq_entry{66, 0, 0x66}));
}

}  // namespace qvgate_ct
