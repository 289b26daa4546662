// A wait for the kernel's answer that spins before it blocks ends exactly
// as a blocking one: every time-out kind, every abort and every wake-up,
// with spinning off and with a spin longer than any of the waits (so that
// the time-out, the abort or the answer arrives while the thread polls).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <host_machine/machine.h>
#include <host_runtime/adopt.h>
#include <host_runtime/page_move.h>
#include <host_sched/forced_spin.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using host::Named_obj;
using host::Obj_ref;
using host::Task_ref;
using host::Task_spec;

constexpr l4_cap_idx_t kFirst = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT);
constexpr l4_cap_idx_t kSecond = l4_cap_from_slot(L4_BASE_FIRST_FREE_SLOT + 1);
constexpr auto kEvent = 3ms;                        // when a time-out passes or an abort comes
constexpr uint16_t kRel = l4_timeout_rel_us(3000);  // kEvent as a relative time-out
constexpr uint32_t kLongSpinUs = 20'000;            // longer than kEvent by far

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

long my_sleeps() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return r.ru_nvcsw;
}

struct Outcome {
  bool failed = false;  // error flag of the tag
  l4_umword_t error = 0;
  Clock::duration took{};
  long sleeps = 0;  // voluntary context switches of the waiting thread
};

class Spin_wait_test : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { spin_.emplace(GetParam()); }
  void TearDown() override { spin_.reset(); }
  bool spinning() const { return GetParam() > 0; }

  Task_ref local(std::vector<Named_obj> caps) {
    Task_spec s;
    s.caps = std::move(caps);
    s.tag = "spin_test";
    return m.create_local_task(s);
  }

  // Runs fn on a new thread of this process adopted into local task t.
  template <class Fn>
  auto on_thread(Task_ref t, Fn fn) {
    return std::async(std::launch::async, [this, t, fn] {
      auto lt = m.attach_current_thread(t);
      using R = decltype(fn(l4_cap_idx_t{}));
      if (!lt || host_runtime_adopt_thread(lt->fd, lt->cap) != 0) return R{};
      R r = fn(lt->cap);
      const int fd = host_runtime_release_thread();
      if (fd >= 0) close(fd);
      return r;
    });
  }

  // Starts one wait on a fresh thread (whose budgets have learned nothing:
  // its first wait may spin up to the limit).
  std::future<std::optional<Outcome>> start_wait(Task_ref t, std::function<l4_msgtag_t()> op) {
    return on_thread(t, [op](l4_cap_idx_t) {
      Outcome o;
      const long s0 = my_sleeps();
      const auto t0 = Clock::now();
      const l4_msgtag_t tag = op();
      o.took = Clock::now() - t0;
      o.sleeps = my_sleeps() - s0;
      o.failed = tag.has_error();
      o.error = l4_utcb()->trs.error;
      return std::optional<Outcome>(o);
    });
  }
  static std::optional<Outcome> finish(std::future<std::optional<Outcome>> &f) {
    if (f.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
  std::optional<Outcome> wait_on(Task_ref t, std::function<l4_msgtag_t()> op) {
    auto f = start_wait(t, std::move(op));
    return finish(f);
  }

  // Waits until at least `n` threads of the machine are in an IPC wait.
  bool blocked_at_least(size_t n) {
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::yield())
      if (m.kernel().stats().blocked >= n) return true;
    return false;
  }

  // A thread of `t` that (with `bind`) binds its gate, (with `receive`)
  // takes one call, and ends when released; it never replies.
  struct Held {
    std::shared_ptr<std::promise<void>> go = std::make_shared<std::promise<void>>();
    std::future<bool> done;
    std::future<void> received;
    l4_cap_idx_t cap = L4_INVALID_CAP;
    void release() {
      go->set_value();
      EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
      EXPECT_TRUE(done.get());
    }
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
      if (done.valid()) release();
    }
  };
  std::unique_ptr<Held> hold(Task_ref t, bool receive, bool bind = true) {
    auto hp = std::make_unique<Held>();
    Held &h = *hp;
    auto started = std::make_shared<std::promise<l4_cap_idx_t>>();
    auto got = std::make_shared<std::promise<void>>();
    auto started_f = started->get_future();
    h.received = got->get_future();
    std::shared_future<void> go = h.go->get_future().share();
    h.done = on_thread(t, [=](l4_cap_idx_t self) {
      const bool ok = !bind || l4_error(l4_ipc_gate_bind_thread(kFirst, self, 0x40)) == 0;
      started->set_value(self);
      if (!ok) return false;
      l4_umword_t label = 0;
      if (receive) {
        if (l4_ipc_wait(l4_utcb(), &label, l4_timeout(0, l4_timeout_rel_us(10'000'000))).has_error())
          return false;
        got->set_value();
      }
      return go.wait_for(20s) == std::future_status::ready;
    });
    EXPECT_EQ(started_f.wait_for(20s), std::future_status::ready);
    h.cap = started_f.get();
    return hp;
  }

  void expect(const std::optional<Outcome> &o, l4_umword_t error, Clock::duration at_least,
              const char *what) {
    ASSERT_TRUE(o) << what << ": the wait did not end";
    EXPECT_TRUE(o->failed) << what;
    EXPECT_EQ(o->error, error) << what;
    EXPECT_GE(o->took, at_least) << what;
  }

  std::optional<host::sched::Forced_spin> spin_;  // spin even on a busy machine
  host::Machine m{quiet()};
};

TEST_P(Spin_wait_test, EveryTimeOutKindEndsTheWait) {
  Obj_ref unbound = m.create_gate(), served = m.create_gate(), sem = m.create_semaphore();
  Task_ref cli = local({Named_obj{"unbound", unbound}, Named_obj{"served", served}});
  Task_ref with_sem = local({Named_obj{"sem", sem}});
  Task_ref srv = local({Named_obj{"gate", served, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
  auto server = hold(srv, false);  // bound, never receives
  l4_msgtag_t none = l4_msgtag(0, 0, 0, 0);
  const struct {
    const char *what;
    Task_ref task;
    std::function<l4_msgtag_t()> op;
    l4_umword_t error;
    Clock::duration at_least;
  } cases[] = {
      {"call, zero send time-out", cli,
       [=] { return l4_ipc_call(kFirst, l4_utcb(), none, l4_timeout(L4_IPC_TIMEOUT_0_16, 0)); },
       L4_IPC_SETIMEOUT, 0ms},
      {"call, relative send time-out", cli,
       [=] { return l4_ipc_call(kFirst, l4_utcb(), none, l4_timeout(kRel, 0)); }, L4_IPC_SETIMEOUT, kEvent},
      {"send, relative send time-out", cli,
       [=] { return l4_ipc_send(kSecond, l4_utcb(), none, l4_timeout(kRel, 0)); }, L4_IPC_SETIMEOUT, kEvent},
      {"open wait, zero receive time-out", cli,
       [] { return l4_ipc_wait(l4_utcb(), nullptr, L4_IPC_RECV_TIMEOUT_0); }, L4_IPC_RETIMEOUT, 0ms},
      {"open wait, relative receive time-out", cli,
       [] { return l4_ipc_wait(l4_utcb(), nullptr, l4_timeout(0, kRel)); }, L4_IPC_RETIMEOUT, kEvent},
      {"semaphore down, zero time-out", with_sem,
       [] { return l4_semaphore_down(kFirst, L4_IPC_RECV_TIMEOUT_0); }, L4_IPC_RETIMEOUT, 0ms},
      {"semaphore down, relative time-out", with_sem,
       [] { return l4_semaphore_down(kFirst, l4_timeout(0, kRel)); }, L4_IPC_RETIMEOUT, kEvent},
      {"sleep, relative", cli, [] { return l4_ipc_sleep(l4_timeout(0, kRel)); }, L4_IPC_RETIMEOUT, kEvent},
  };
  for (const auto &c : cases)
    expect(wait_on(c.task, c.op), c.error, c.at_least, c.what);
}

TEST_P(Spin_wait_test, ACallWhoseReplyDoesNotComeTimesOut) {
  Obj_ref g = m.create_gate();
  Task_ref srv = local({Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
  Task_ref cli = local({Named_obj{"gate", g}});
  for (const auto &[rcv, at_least, what] :
       {std::tuple{uint16_t(L4_IPC_TIMEOUT_0_16), Clock::duration(0ms), "zero"},
        std::tuple{kRel, Clock::duration(kEvent), "relative"}}) {
    auto server = hold(srv, true);
    const uint16_t r = rcv;
    expect(
        wait_on(cli, [r] { return l4_ipc_call(kFirst, l4_utcb(), l4_msgtag(0, 0, 0, 0), l4_timeout(0, r)); }),
        L4_IPC_RETIMEOUT, at_least, what);
  }
}

TEST_P(Spin_wait_test, EveryAbortEndsTheWait) {
  Obj_ref g = m.create_gate(), sem = m.create_semaphore();
  Task_ref srv = local({Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
  Task_ref cli = local({Named_obj{"gate", g}});
  Task_ref with_sem = local({Named_obj{"sem", sem}});
  m.release(sem);  // the task's capability is the last one
  auto call = [] { return l4_ipc_call(kFirst, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER); };

  {  // A sender queued at a server thread that ends: its send phase is aborted.
    auto server = hold(srv, false);
    const size_t base = m.kernel().stats().blocked;
    auto w = start_wait(cli, call);
    ASSERT_TRUE(blocked_at_least(base + 1));
    server->release();
    expect(finish(w), L4_IPC_SEABORTED, 0ms, "call queued at a server thread that ends");
  }
  {  // A caller waiting for the reply of a server thread that ends.
    auto server = hold(srv, true);
    auto w = start_wait(cli, call);
    ASSERT_EQ(server->received.wait_for(20s), std::future_status::ready);
    const size_t base = m.kernel().stats().blocked;
    ASSERT_TRUE(blocked_at_least(base)) << "the caller waits for its reply";
    server->release();
    expect(finish(w), L4_IPC_REABORTED, 0ms, "call whose server thread ends before it replies");
  }
  {  // A closed wait on a thread that ends.
    auto victim = hold(cli, false, false);
    const l4_cap_idx_t partner = victim->cap;
    const size_t base = m.kernel().stats().blocked;
    auto w = start_wait(cli, [partner] { return l4_ipc_receive(partner, l4_utcb(), L4_IPC_NEVER); });
    ASSERT_TRUE(blocked_at_least(base + 1));
    victim->release();
    expect(finish(w), L4_IPC_REABORTED, 0ms, "closed wait on a thread that ends");
  }
  {  // A semaphore down whose semaphore is deleted.
    const size_t base = m.kernel().stats().blocked;
    auto w = start_wait(with_sem, [] { return l4_semaphore_down(kFirst, L4_IPC_NEVER); });
    ASSERT_TRUE(blocked_at_least(base + 1));
    auto unmapped = on_thread(with_sem, [](l4_cap_idx_t) {
      return !l4_task_unmap(L4_BASE_TASK_CAP, l4_obj_fpage(kFirst, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES)
                  .has_error();
    });
    expect(finish(w), L4_IPC_REABORTED, 0ms, "semaphore down on a semaphore that is deleted");
    EXPECT_TRUE(unmapped.get());
  }
}

TEST_P(Spin_wait_test, AnAnswerDuringTheSpinEndsTheWaitWithIt) {
  Obj_ref g = m.create_gate(), sem = m.create_semaphore();
  Task_ref srv = local({Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}});
  Task_ref cli = local({Named_obj{"gate", g}, Named_obj{"sem", sem}});
  auto bound = std::make_shared<std::promise<void>>();
  auto is_bound = bound->get_future();
  auto server = on_thread(srv, [bound](l4_cap_idx_t self) {
    const bool ok = l4_error(l4_ipc_gate_bind_thread(kFirst, self, 0x40)) == 0;
    bound->set_value();
    l4_umword_t label = 0;
    l4_utcb_t *u = l4_utcb();
    if (!ok || l4_ipc_wait(u, &label, L4_IPC_NEVER).has_error()) return false;
    std::this_thread::sleep_for(kEvent);
    u->mrs.mr[0] = u->mrs.mr[0] + 1;
    return !l4_ipc_reply(u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0).has_error();
  });
  ASSERT_EQ(is_bound.wait_for(20s), std::future_status::ready);
  auto call = on_thread(cli, [](l4_cap_idx_t) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = 41;
    const l4_msgtag_t t = l4_ipc_call(kFirst, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    return !t.has_error() && u->mrs.mr[0] == 42;
  });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(call.get()) << "the reply arrives with its words";
  EXPECT_TRUE(server.get());

  auto up = on_thread(cli, [](l4_cap_idx_t) {
    std::this_thread::sleep_for(kEvent);
    return !l4_semaphore_up(kSecond).has_error();
  });
  auto down =
      on_thread(cli, [](l4_cap_idx_t) { return !l4_semaphore_down(kSecond, L4_IPC_NEVER).has_error(); });
  ASSERT_EQ(down.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(down.get()) << "an up during the spin";
  EXPECT_TRUE(up.get());
}

TEST_P(Spin_wait_test, ALongSpinDoesNotSleep) {
  if (!spinning()) GTEST_SKIP() << "spinning is off";
  Obj_ref sem = m.create_semaphore();
  Task_ref t = local({Named_obj{"sem", sem}});
  long sleeps = 0;
  for (int i = 0; i < 5; ++i) {
    auto o = wait_on(t, [] { return l4_semaphore_down(kFirst, l4_timeout(0, kRel)); });
    ASSERT_TRUE(o);
    EXPECT_EQ(o->error, L4_IPC_RETIMEOUT);
    sleeps += o->sleeps;
  }
  // A time-out inside the spin arrives while the thread polls; a rare
  // sleep (a lock inside the socket layer) is no failure of the spin.
  EXPECT_LE(sleeps, 2) << "the waits blocked instead of spinning";
}

// Calls to a server and calls the kernel answers learn apart: slow server
// calls (each outlasting the limit) leave the thread's semaphore downs
// spinning. The downs find the semaphore up, so the kernel answers each at
// once and a spinning down never sleeps, on a busy machine too; on the
// server calls' budget the first four would block.
TEST_P(Spin_wait_test, SlowServerCallsLeaveTheKernelCallsSpinning) {
  if (!spinning()) GTEST_SKIP() << "spinning is off";
  static constexpr int kDowns = 5;
  static constexpr int kSlowCalls = 4;  // from the best score to the worst
  Obj_ref unbound = m.create_gate(), sem = m.create_semaphore();
  Task_ref t = local({Named_obj{"unbound", unbound}, Named_obj{"sem", sem}});
  auto f = on_thread(t, [](l4_cap_idx_t) {
    for (int i = 0; i < kDowns; ++i)
      if (l4_semaphore_up(kSecond).has_error()) return -1L;
    const l4_timeout_t slow = l4_timeout(l4_timeout_rel_us(2 * kLongSpinUs), 0);
    for (int i = 0; i < kSlowCalls; ++i) {
      const l4_msgtag_t tag = l4_ipc_call(kFirst, l4_utcb(), l4_msgtag(0, 0, 0, 0), slow);
      if (!tag.has_error() || l4_utcb()->trs.error != L4_IPC_SETIMEOUT) return -1L;
    }
    const long s0 = my_sleeps();
    for (int i = 0; i < kDowns; ++i)
      if (l4_semaphore_down(kSecond, l4_timeout(0, kRel)).has_error()) return -1L;
    return my_sleeps() - s0;
  });
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  const long sleeps = f.get();
  ASSERT_GE(sleeps, 0) << "an up, a call or a down ended otherwise than expected";
  // As in ALongSpinDoesNotSleep: a rare sleep is no failure of the spin.
  EXPECT_LE(sleeps, 2) << "the semaphore downs blocked instead of spinning";
}

// Whether thread `tid` of this process is blocked in a receive (a recvmsg
// without MSG_DONTWAIT), as /proc tells.
bool blocked_in_kernel(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  std::string a0, a1, a2;
  if (!(f >> nr >> a0 >> a1 >> a2)) return false;
  return nr == SYS_recvmsg && (std::stoull(a2, nullptr, 16) & MSG_DONTWAIT) == 0;
}

TEST_P(Spin_wait_test, APageMoveHoldsEveryWaitBlockedInTheKernel) {
  // A page that moves into RAM in place may be a waiting thread's stack: the
  // wait must not run on it meanwhile, so it stops polling and blocks.
  Obj_ref sem = m.create_semaphore();
  Task_ref t = local({Named_obj{"sem", sem}});
  std::promise<pid_t> tid;
  auto waiting = on_thread(t, [&tid](l4_cap_idx_t) {
    tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    return !l4_semaphore_down(kFirst, l4_timeout(0, l4_timeout_rel_us(5'000'000))).has_error();
  });
  const pid_t waiter = tid.get_future().get();
  std::this_thread::sleep_for(1ms);  // inside its spin when spinning is on
  host_runtime_hold_waits();
  const bool blocked = blocked_in_kernel(waiter);
  host_runtime_release_waits();
  EXPECT_TRUE(blocked) << "the waiting thread still ran";
  auto up = on_thread(t, [](l4_cap_idx_t) { return !l4_semaphore_up(kFirst).has_error(); });
  ASSERT_EQ(up.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(up.get());
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

INSTANTIATE_TEST_SUITE_P(Spin, Spin_wait_test, ::testing::Values(0u, kLongSpinUs),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                           return i.param == 0 ? std::string("off") : std::string("longer_than_the_waits");
                         });

}  // namespace
