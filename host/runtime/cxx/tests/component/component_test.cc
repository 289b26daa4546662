// The C++ layer on the emulated kernel: this test process is a local task
// of a machine; registry servers run on its pthreads, a test program runs
// as a task of its own, and the machine raises interrupts for libirq.
#include <l4/irq/irq.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/cxx/ipc_server>
#include <l4/re/env>
#include <l4/re/util/br_manager>
#include <l4/re/util/object_registry>
#include <l4/re/util/unique_cap>
#include <l4/sys/icu>
#include <l4/sys/meta>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include <host_machine/machine.h>
#include <host_machine/test_process.h>
#include <host_runtime/adopt.h>
#include <l4/sys/thread.h>

namespace {

using namespace std::chrono_literals;

// Every blocking IPC of the tests gives up after this long.
const l4_timeout_t kWatchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
constexpr unsigned kIrqLine = 5;

// ---- the machine and this process as its task ----------------------------------

struct World {
  // Declared first and so destroyed last: the references below are given up while the machine
  // still exists.
  host::Machine m{[] {
    host::Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  host::Obj_ref local_gate;   // served by threads of this process
  host::Obj_ref remote_gate;  // served by the test program
  host::Task_ref self;
};
World *g_world = nullptr;

// Builds the machine once for all tests and makes this process a task of it, so that the named
// capabilities can be found through L4Re::Env.
class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_world = new World;
    host::Machine &m = g_world->m;
    g_world->local_gate = m.create_gate();
    g_world->remote_gate = m.create_gate();
    host::Task_spec s;
    s.tag = "cxx_test";
    s.icu = true;
    // The first three names lead to the same gate and differ in the rights they pass on, which
    // lets one process act as clients of different privilege.
    s.caps = {
        {"tee_server", g_world->local_gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
        {"client_ro", g_world->local_gate, L4_CAP_FPAGE_RO, 0},
        {"client_w", g_world->local_gate, L4_CAP_FPAGE_RW, 0},
        {"srv", g_world->remote_gate, L4_CAP_FPAGE_RWS, 0},
    };
    std::string why;
    g_world->self = host::adopt_test_process(m, s, &why);
    // Without the adoption no IPC of the tests could work, so the reason is printed and the set-up
    // fails.
    ASSERT_TRUE(g_world->self.valid()) << why;
  }
  void TearDown() override {
    delete g_world;
    g_world = nullptr;
  }
};
// GoogleTest takes ownership of the environment and deletes it; the variable exists only to run
// the registration before main.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

// ---- server objects --------------------------------------------------------------

struct test_iface : L4::Kobject_t<test_iface, L4::Kobject, 69> {};

// op 7: reply 8 and the rights; op 100: throws; op 101: throws an int.
class Typed : public L4::Epiface_t<Typed, test_iface> {
 public:
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios) {
    uint32_t op = 0;
    ios >> op;
    // Both throws leave the handler before anything is written; the caller sees only the number,
    // -L4_EACCESS or 42, as its result.
    if (op == 100) throw L4::Runtime_error(-L4_EACCESS, "no");
    if (op == 101) throw 42;
    ios << uint32_t(op + 1) << uint32_t(rights);
    return 0;
  }
};

// Any label; op 3: reply a map item of a fresh semaphore.
class Sem_maker : public L4::Server_object_t<L4::Kobject> {
 public:
  ~Sem_maker() override { sem.reset(); }
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    uint32_t op = 0;
    ios >> op;
    if (op != 3) return -L4_ENOSYS;
    // Made on the first request and kept, so later requests hand out the same semaphore and the
    // test can reach it through the member.
    if (!sem.is_valid()) {
      sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
      if (!sem.is_valid()) return -L4_ENOMEM;
      long r = l4_error(L4Re::Env::env()->factory()->create(sem.get()));
      if (r < 0) return int(r);
    }
    ios << L4::Ipc::Snd_fpage::obj(sem.get(), L4_CAP_FPAGE_RWS);
    return 0;
  }
  L4Re::Util::Unique_cap<L4::Semaphore> sem;
};

// Needs a receive window; op 1 keeps the received capability (a
// semaphore), op 2 downs it without waiting.
class Keeper : public L4::Epiface_t<Keeper, test_iface> {
 public:
  // Registration asks the server loop for this one window first and fails with -L4_ENOMEM if the
  // loop can't provide it.
  L4::Type_info::Demand get_buffer_demand() const override { return L4::Type_info::Demand(1); }
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
    uint32_t op = 0;
    ios >> op;
    if (op == 1) {
      L4::Ipc::Snd_fpage f;
      ios >> f;
      if (!f.cap_received()) return -L4_EINVAL;
      L4::Cap<L4::Semaphore> c = server_iface()->rcv_cap<L4::Semaphore>(0);
      // Label 1 means that the slot really holds a capability; the item alone doesn't prove that.
      if (c.validate().label() != 1) return -L4_EINVAL;
      // The window gets a fresh slot before kept takes the old one. In the other order, a failed
      // allocation would leave the slot with two owners, and the next received capability would
      // replace the kept one.
      if (server_iface()->realloc_rcv_cap(0) < 0) return -L4_ENOMEM;
      kept.reset(c);
      return 1;
    }
    if (op == 2) return l4_error(kept->down(L4_IPC_RECV_TIMEOUT_0));
    return -L4_ENOSYS;
  }
  L4Re::Util::Unique_cap<L4::Semaphore> kept;
};

// Ends the server loop; the request gets no reply (send it).
class Stopper : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &) override {
    stop = true;
    return 0;
  }
  std::atomic<bool> stop{false};
};

// A registry server on a pthread of this task. `setup` runs on that thread
// before it serves and registers the objects.
template <typename HOOKS = L4::Ipc_svr::Default_loop_hooks>
class Server_thread {
 public:
  using Server = L4Re::Util::Registry_server<HOOKS>;

  // Returns once setup has run and the gates are registered. The members written by the thread may
  // be read after that, because the promise orders them before the wait's end.
  explicit Server_thread(std::function<void(Server &)> setup) {
    std::promise<void> ready;
    auto started = ready.get_future();
    _t = std::thread([this, setup, &ready] {
      // Lives on the thread's stack, so server() and registry() are valid only until the loop
      // ends.
      Server srv;
      _srv = &srv;
      _thread = L4::Thread::self();
      // Registered before the objects of setup, so the registry's size always includes this one.
      _stop_gate = srv.registry()->register_obj(&_stopper);
      setup(srv);
      ready.set_value();
      srv.loop_while([this] { return !_stopper.stop; });
    });
    // Giving up by returning isn't possible: the thread still refers to the local promise.
    if (started.wait_for(10s) != std::future_status::ready) std::abort();
    EXPECT_TRUE(_stop_gate.is_valid());
  }
  ~Server_thread() {
    // A plain send, since the stopper never replies. Once the request is handled, the loop
    // condition turns false and the thread can be joined.
    l4_msgtag_t t = l4_ipc_send(_stop_gate.cap(), l4_utcb(), l4_msgtag(0, 0, 0, 0), kWatchdog);
    if (t.has_error()) {
      ADD_FAILURE() << "server thread did not take the stop request";
      // Destroying a joinable std::thread would terminate the whole test program.
      _t.detach();
      return;
    }
    _t.join();
  }
  Server &server() { return *_srv; }
  L4Re::Util::Object_registry *registry() { return _srv->registry(); }
  L4::Cap<L4::Thread> thread() const { return _thread; }

 private:
  std::thread _t;
  Server *_srv = nullptr;
  Stopper _stopper;
  L4::Cap<void> _stop_gate;
  L4::Cap<L4::Thread> _thread;
};

// ---- fixture: nothing may leak ---------------------------------------------------

class Cxx : public ::testing::Test {
 protected:
  // Takes the counts before the test; TearDown compares them after the locals of the test body,
  // servers included, are gone.
  void SetUp() override {
    ASSERT_NE(g_world, nullptr);
    caps_ = l4re_util_cap_used();
    threads_ = host_runtime_live_threads();
  }
  void TearDown() override {
    // Ended threads are collected first, or they would be counted as leaks.
    host_runtime_reap_threads();
    EXPECT_EQ(l4re_util_cap_used(), caps_) << "capability slots leaked";
    EXPECT_EQ(host_runtime_live_threads(), threads_) << "kernel threads leaked";
  }
  static L4::Cap<void> named(char const *n) { return L4Re::Env::env()->get_cap<void>(n); }

  // A call with label `proto` and the opcode `op`; reply words are read from
  // the returned stream.
  struct Reply {
    l4_msgtag_t tag;
    long result;
    uint32_t w0, w1;
  };
  // Sends one opcode and waits for the reply. The result is the reply's label, or -(L4_EIPC_LO +
  // code) if the IPC itself failed.
  static Reply call(L4::Cap<void> dest, long proto, uint32_t op) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << op;
    Reply r{ios.call(dest, proto, kWatchdog), 0, 0, 0};
    r.result = l4_error(r.tag);
    ios >> r.w0 >> r.w1;
    return r;
  }

  unsigned caps_ = 0, threads_ = 0;
};

TEST_F(Cxx, NamedAndAnonymousObjectsAnswerWithSendersRights) {
  // Objects are declared before the server in these tests, so the server thread is stopped and
  // joined before they are destroyed.
  Typed named_obj, anon;
  L4::Cap<void> anon_gate;
  Server_thread<> st([&](auto &srv) {
    // Registering by name binds the existing gate and returns that same capability, whereas the
    // call without a name creates a new gate.
    EXPECT_EQ(srv.registry()->register_obj(&named_obj, "tee_server"), named("tee_server"));
    anon_gate = srv.registry()->register_obj(&anon);
  });
  ASSERT_TRUE(anon_gate.is_valid());

  // The rights reach the handler in the two low label bits: 3 for the full mapping, 1 with write
  // only, 0 for read-only.
  struct Case {
    char const *via;
    uint32_t rights;
  } cases[] = {{"tee_server", 3}, {"client_w", 1}, {"client_ro", 0}};
  for (Case const &c : cases) {
    Reply r = call(named(c.via), 69, 7);
    EXPECT_EQ(r.result, 0) << c.via;
    EXPECT_EQ(r.w0, 8u) << c.via;
    EXPECT_EQ(r.w1, c.rights) << c.via;
  }
  Reply r = call(anon_gate, 69, 41);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.w0, 42u);
  EXPECT_EQ(r.w1, 3u);
}

TEST_F(Cxx, CommonRulesAndMetaProtocolOverIpc) {
  Typed obj;
  L4::Cap<void> gate;
  Server_thread<> st([&](auto &srv) { gate = srv.registry()->register_obj(&obj); });

  EXPECT_EQ(call(gate, 70, 7).result, -L4_EBADPROTO);
  EXPECT_EQ(call(gate, 0, 7).result, -L4_EBADPROTO);
  // The protocol is right but no word is sent, so the request fails the length check and not the
  // protocol check.
  l4_msgtag_t empty = l4_ipc_call(gate.cap(), l4_utcb(), l4_msgtag(69, 0, 0, 0), kWatchdog);
  EXPECT_EQ(l4_error(empty), -L4_EMSGTOOSHORT);

  // These requests are answered by check_request; the handler of Typed never sees them.
  L4::Cap<L4::Meta> meta = L4::cap_cast<L4::Meta>(gate);
  EXPECT_EQ(l4_error(meta->supports(69)), 1);
  EXPECT_EQ(l4_error(meta->supports(70)), 0);
  EXPECT_EQ(l4_error(meta->num_interfaces()), 1);
  EXPECT_EQ(l4_error(meta->interface(1)), -L4_ERANGE);
  l4_msgtag_t t = meta->interface(0);
  // The protocol number comes back as the label, the name as the message data.
  ASSERT_EQ(l4_error(t), 69);
  // Reads the reply in place from the UTCB, so the name has to be checked before the next IPC
  // overwrites it.
  L4::Ipc::Istream is(l4_utcb());
  is.set_received(t);
  char const *name = nullptr;
  unsigned long n = 0;
  is >> L4::Ipc::buf_in(name, n);
  ASSERT_NE(name, nullptr);
  // Searches instead of comparing, since the name carries its namespace and n counts the
  // terminator.
  EXPECT_NE(std::string(name, n).find("test_iface"), std::string::npos);

  EXPECT_EQ(call(gate, 69, 100).result, -L4_EACCESS);
  EXPECT_EQ(call(gate, 69, 101).result, 42);
}

TEST_F(Cxx, DirectThreadIpcIsNotDispatched) {
  Server_thread<> st([](auto &) {});
  // A message sent to the thread itself carries no object label, so there is no object to dispatch
  // to.
  Reply r = call(st.thread(), 0, 7);
  EXPECT_EQ(r.result, -L4_ENOENT);
}

TEST_F(Cxx, ReplyCarriesCapabilityIntoReceiveWindow) {
  Sem_maker maker;
  L4::Cap<void> gate;
  Server_thread<> st([&](auto &srv) { gate = srv.registry()->register_obj(&maker); });

  auto slot = L4Re::Util::make_unique_cap<L4::Semaphore>();
  ASSERT_TRUE(slot.is_valid());
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(3);
  // The window has to be named before the call; the call drops it again when the reply is in.
  ios >> L4::Ipc::Small_buf(slot.get());
  l4_msgtag_t t = ios.call(gate, 0x4002, kWatchdog);  // any label reaches a stream object
  ASSERT_EQ(l4_error(t), 0);
  ASSERT_EQ(t.items(), 1u);
  L4::Ipc::Snd_fpage f;
  ios >> f;
  EXPECT_TRUE(f.cap_received());
  EXPECT_EQ(slot.get().validate().label(), 1);
  // The same semaphore on both sides.
  EXPECT_EQ(l4_error(slot->up()), 0);
  // The count raised through the received capability is taken through the maker's, which works
  // only if both name one semaphore.
  EXPECT_EQ(l4_error(maker.sem->down(L4_IPC_RECV_TIMEOUT_0)), 0);
  EXPECT_NE(l4_error(slot->down(L4_IPC_RECV_TIMEOUT_0)), 0);  // count is 0 again
}

TEST_F(Cxx, BrManagerReceivesAndHandsOverCapabilities) {
  Keeper keeper;
  L4::Cap<void> gate;
  Server_thread<L4Re::Util::Br_manager_hooks> st([&](auto &srv) {
    gate = srv.registry()->register_obj(&keeper);
    // The single window comes from the demand of Keeper; the stopper asks for none.
    EXPECT_EQ(srv.windows(), 1u);
  });
  ASSERT_TRUE(gate.is_valid());

  auto sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
  ASSERT_EQ(l4_error(L4Re::Env::env()->factory()->create(sem.get())), 0);
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(1) << L4::Ipc::Snd_fpage::obj(sem.get(), L4_CAP_FPAGE_RWS);
  EXPECT_EQ(l4_error(ios.call(gate, 69, kWatchdog)), 1);

  EXPECT_EQ(call(gate, 69, 2).result, -(long(L4_EIPC_LO) + long(L4_IPC_RETIMEOUT)));  // count 0: would wait
  // Raised through our own capability, so that the next request to the keeper can succeed without
  // waiting.
  EXPECT_EQ(l4_error(sem->up()), 0);
  EXPECT_EQ(call(gate, 69, 2).result, 0);  // the kept capability names our semaphore
}

TEST_F(Cxx, UnregisteredGatesNoLongerReachTheObject) {
  Typed named_obj, anon;
  L4::Cap<void> anon_gate;
  Server_thread<> st([&](auto &srv) {
    ASSERT_TRUE(srv.registry()->register_obj(&named_obj, "tee_server").is_valid());
    anon_gate = srv.registry()->register_obj(&anon);
  });
  ASSERT_EQ(call(anon_gate, 69, 7).result, 0);
  ASSERT_EQ(call(named("tee_server"), 69, 7).result, 0);

  EXPECT_EQ(st.registry()->unregister_obj(&anon), 0);
  // The registry created this gate and deletes it, so the call fails in the IPC itself.
  EXPECT_EQ(call(anon_gate, 69, 7).result, -(long(L4_EIPC_LO) + long(L4_IPC_ENOT_EXISTENT)));
  EXPECT_EQ(st.registry()->unregister_obj(&named_obj), 0);
  // The named gate survives, bound with label 0: the server still answers, but finds no object.
  EXPECT_EQ(call(named("tee_server"), 69, 7).result, -L4_ENOENT);
}

TEST_F(Cxx, RegisteringFromAnotherThreadWhileServing) {
  Server_thread<> st([](auto &) {});
  constexpr int kObjects = 20;
  std::vector<std::unique_ptr<Typed>> objs;
  std::vector<L4::Cap<void>> gates;
  for (int i = 0; i < kObjects; ++i) {
    objs.push_back(std::make_unique<Typed>());
    gates.push_back(st.registry()->register_obj(objs.back().get()));
    ASSERT_TRUE(gates.back().is_valid());
  }
  for (int i = 0; i < kObjects; ++i)
    EXPECT_EQ(call(gates[i], 69, uint32_t(i)).w0, uint32_t(i + 1));
  // Relabel the named gate to each object in turn.
  for (int i = 0; i < 3; ++i) {
    Typed t;
    ASSERT_EQ(st.registry()->register_obj(&t, "tee_server"), named("tee_server"));
    EXPECT_EQ(call(named("tee_server"), 69, 50).w0, 51u);
  }  // t unregisters itself; the gate is parked
  EXPECT_EQ(call(named("tee_server"), 69, 7).result, -L4_ENOENT);
  objs.clear();                          // destructors unregister and delete the gates
  EXPECT_EQ(st.registry()->size(), 1u);  // the stopper
}

TEST_F(Cxx, TaskProgramServesItsNamedGateAndExits) {
  host::Task_spec s;
  s.program = CXX_TEST_SERVER;
  s.tag = "cxx_server";
  // The program knows this gate as "tee_server", while this process calls it as "srv"; the
  // separate gate keeps the two servers apart.
  s.caps = {{"tee_server", g_world->remote_gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref t = g_world->m.create_task(s);
  ASSERT_TRUE(t.valid());
  ASSERT_TRUE(g_world->m.start(t));

  // A gate never bound makes the call wait for the binding; one whose
  // server of an earlier run has died answers "not existent" until the
  // program has bound it again.
  Reply r;
  // Bounds the retries, so a program that never binds its gate fails the test instead of hanging
  // it.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    r = call(named("srv"), 69, 7);
  } while (r.result == -(long(L4_EIPC_LO) + long(L4_IPC_ENOT_EXISTENT)) &&
           std::chrono::steady_clock::now() < deadline && (l4_usleep(1000), true));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.w0, 8u);
  EXPECT_EQ(r.w1, 3u);

  // An anonymous gate of the program, mapped to us in a reply.
  auto echo = L4Re::Util::make_unique_cap<void>();
  {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(1);
    ios >> L4::Ipc::Small_buf(echo.get());
    l4_msgtag_t tag = ios.call(named("srv"), 69, kWatchdog);
    ASSERT_EQ(l4_error(tag), 0);
    L4::Ipc::Snd_fpage f;
    ios >> f;
    ASSERT_TRUE(f.cap_received());
  }
  {
    L4::Ipc::Iostream ios(l4_utcb());
    // Opcode 0 with the operands 40 and 2 must return their sum, 42.
    ios << uint32_t(0) << uint64_t(40) << uint64_t(2);
    ASSERT_EQ(l4_error(ios.call(echo.get(), 69, kWatchdog)), 0);
    uint64_t sum = 0;
    ios >> sum;
    EXPECT_EQ(sum, 42u);
  }

  L4::Ipc::Ostream quit(l4_utcb());
  quit << uint32_t(9);
  // Sent without waiting for a reply, because the program exits on this request; wait_exit then
  // confirms it.
  ASSERT_FALSE(quit.send(named("srv"), 69, kWatchdog).has_error());
  auto e = g_world->m.wait_exit(t, 10s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
  // The program's gate died with it.
  EXPECT_LT(call(echo.get(), 69, 0).result, -long(L4_EIPC_LO));
}

// Shared between handler and test: n counts the runs, and seen lets the test wait for one with a
// time limit.
struct Irq_count {
  std::atomic<int> n{0};
  std::counting_semaphore<64> seen{0};
};

TEST_F(Cxx, LibirqRunsTheHandlerForEveryRaisedLine) {
  auto irq = L4Re::Util::make_unique_cap<L4::Irq>();
  ASSERT_EQ(l4_error(L4Re::Env::env()->factory()->create(irq.get())), 0);
  L4::Cap<L4::Icu> icu(L4_BASE_ICU_CAP);
  ASSERT_EQ(l4_error(icu->bind(kIrqLine, irq.get())), 0);

  Irq_count count;
  l4irq_t *h = l4irq_request_cap(
      irq.cap(),
      [](void *d) {
        auto *c = static_cast<Irq_count *>(d);
        // Counted before the release, so a test that got past seen already reads the new value.
        c->n++;
        c->seen.release();
      },
      &count, 0xff, L4IRQ_F_NONE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l4irq_irq_cap(h), irq.cap());
  EXPECT_TRUE(l4_is_valid_cap(l4irq_thread_cap(h)));
  EXPECT_NE(l4irq_thread_cap(h), L4::Thread::self().cap());

  for (int i = 1; i <= 3; ++i) {
    g_world->m.raise_irq_line(kIrqLine);
    // Waiting after each raise ties it to one run of the handler; lines raised in quick succession
    // could merge.
    ASSERT_TRUE(count.seen.try_acquire_for(10s)) << "interrupt " << i << " not delivered";
    EXPECT_EQ(count.n.load(), i);
  }
  // Release wakes the thread with a trigger of its own, which must not run the handler; the count
  // of 3 below checks that too.
  EXPECT_EQ(l4irq_release(h), 0);
  g_world->m.raise_irq_line(kIrqLine);
  // Nothing signals that a handler did not run, so a short wait has to do.
  EXPECT_FALSE(count.seen.try_acquire_for(200ms));
  EXPECT_EQ(count.n.load(), 3);
  EXPECT_EQ(l4_error(icu->unbind(kIrqLine, irq.get())), 0);
}

TEST_F(Cxx, LibirqRefusesBadRequests) {
  EXPECT_EQ(l4irq_request_cap(
                L4_INVALID_CAP, [](void *) {}, nullptr, 0, 0),
            nullptr);
  auto empty = L4Re::Util::make_unique_cap<L4::Irq>();  // an empty slot: attaching fails
  EXPECT_EQ(l4irq_request_cap(
                empty.cap(), [](void *) {}, nullptr, 0, 0),
            nullptr);
  EXPECT_EQ(l4irq_release(nullptr), -L4_EINVAL);
}

}  // namespace
