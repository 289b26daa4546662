// The object registry against a fake kernel: the gates it makes and binds,
// their labels, what it frees, relabelling, and concurrent use.
#include <l4/cxx/ipc_server>
#include <l4/re/util/br_manager>
#include <l4/re/util/object_registry>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_runtime.h"

namespace {

using fake::Ipc;
using fake::Kernel;

// Drives a registry whose kernel calls land in a recording fake, then compares the recorded
// messages, the slot count and the object's own capability with what registration should leave
// behind. The fixture resets the one shared fake before each test and names two gates. An unnamed
// object makes the registry take a slot and ask the factory for a gate, while a named one reuses a
// gate the environment already holds; in both cases the object's address becomes the label. What a
// test registers must be released before the leak check in TearDown.
class Obj : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &) override { return 0; }
};

// Demands one capability receive buffer, so registration succeeds only if the registry's server
// interface can grant it.
class Needs_cap : public Obj {
 public:
  L4::Type_info::Demand get_buffer_demand() const override { return L4::Type_info::Demand(1); }
};

constexpr l4_cap_idx_t kThread = l4_cap_from_slot(30);
constexpr l4_cap_idx_t kFactory = L4_BASE_FACTORY_CAP;
constexpr l4_cap_idx_t kNamed = l4_cap_from_slot(40);
constexpr l4_cap_idx_t kNamed2 = l4_cap_from_slot(41);

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    k_.reset();
    k_.set_named_caps({{"tee_server", kNamed}, {"sst_register", kNamed2}});
  }
  void TearDown() override {
    // The test body's locals are destroyed by now, but reg_ is not, since gtest destroys the
    // fixture after TearDown. Slots must have come back through unregistering or object
    // destructors, not through the registry's own destructor.
    EXPECT_EQ(k_.caps_used(), 0u) << "capability slots leaked";
    k_.reset();
  }
  Kernel &k_ = Kernel::get();
  L4Re::Util::Object_registry reg_{L4::Cap<L4::Thread>(kThread), L4::Cap<L4::Factory>(kFactory)};
};

// The item naming the server thread, as binding and gate creation send it.
void expect_thread_item(Ipc const &c, unsigned at) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. It guards the two
  // reads below: with at = 2, the message needs at least four words.
  ASSERT_GE(c.words.size(), at + 2);
  EXPECT_EQ(c.words[at], L4_ITEM_MAP);
  EXPECT_EQ(l4_fpage_page(l4_fpage_t{c.words[at + 1]}), kThread);
}

TEST_F(Registry, AnonymousObjectGetsNewGateLabelledWithItsAddress) {
  Obj o;
  L4::Cap<void> g = reg_.register_obj(&o);
  ASSERT_TRUE(g.is_valid());
  EXPECT_EQ(o.obj_cap(), g);
  EXPECT_EQ(k_.caps_used(), 1u);
  EXPECT_EQ(reg_.size(), 1u);

  std::vector<Ipc> c = k_.calls_to(kFactory);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].tag.label(), L4_PROTO_FACTORY);
  EXPECT_EQ(c[0].words[0], 0u);  // an IPC gate
  EXPECT_EQ(c[0].words[1], reinterpret_cast<l4_umword_t>(static_cast<L4::Epiface *>(&o)));
  expect_thread_item(c[0], 2);
  EXPECT_EQ(c[0].br, std::vector<l4_umword_t>{g.cap() | L4_RCV_ITEM_SINGLE_CAP});

  EXPECT_EQ(reg_.unregister_obj(&o), 0);
  EXPECT_FALSE(o.obj_cap().is_valid());
  EXPECT_EQ(k_.unmapped(), std::vector<l4_cap_idx_t>{g.cap()});  // the gate is deleted
  EXPECT_EQ(reg_.unregister_obj(&o), -L4_ENOENT);
  EXPECT_EQ(reg_.size(), 0u);
}

TEST_F(Registry, AnonymousFailuresGiveSlotBackAndCarryTheError) {
  Obj o;
  // The hook answers in the kernel's place, here with a negative label, which is how a call that
  // was delivered reports its error.
  k_.on_call([](Ipc const &, l4_utcb_t *) { return l4_msgtag(-L4_ENOMEM, 0, 0, 0); });
  L4::Cap<void> g = reg_.register_obj(&o);
  EXPECT_FALSE(g.is_valid());
  // An invalid capability carries the negative error number in its index, so the cast to long
  // recovers it.
  EXPECT_EQ(long(g.cap()), -L4_ENOMEM);
  EXPECT_EQ(k_.caps_used(), 0u);

  k_.on_call([](Ipc const &, l4_utcb_t *u) {
    // A failed IPC is reported differently: the tag has the error flag and the code sits in the
    // UTCB. The registry must add L4_EIPC_LO to it, which keeps IPC errors apart from those in a
    // reply label.
    u->trs.error = L4_IPC_ENOT_EXISTENT;
    return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
  });
  g = reg_.register_obj(&o);
  EXPECT_EQ(long(g.cap()), -(long(L4_EIPC_LO) + long(L4_IPC_ENOT_EXISTENT)));

  k_.on_call(nullptr);
  // With the hook gone, a limit of 0 makes slot allocation itself fail, before the factory is
  // asked.
  k_.set_cap_limit(0);
  g = reg_.register_obj(&o);
  EXPECT_EQ(long(g.cap()), -L4_ENOMEM);
  EXPECT_TRUE(k_.calls_to(kFactory).size() == 2u);  // no call without a slot
  EXPECT_EQ(reg_.size(), 0u);
  EXPECT_FALSE(o.obj_cap().is_valid());
}

TEST_F(Registry, NamedObjectBindsTheInitialGate) {
  Obj o;
  L4::Cap<void> g = reg_.register_obj(&o, "tee_server");
  ASSERT_EQ(g.cap(), kNamed);
  std::vector<Ipc> c = k_.calls_to(kNamed);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].tag.label(), L4_PROTO_KOBJECT);
  EXPECT_EQ(c[0].words[0], L4_KOBJECT_OP_BIND);
  EXPECT_EQ(c[0].words[1], o.label());
  expect_thread_item(c[0], 2);
  EXPECT_EQ(k_.caps_used(), 0u);  // the gate's slot is the environment's

  // Unregistering keeps the gate (no slot is freed) but takes the label.
  EXPECT_EQ(reg_.unregister_obj(&o), 0);
  // The recorded calls accumulate, so index 1 is the unbinding. It is another bind with label 0, a
  // value that dispatch answers with -L4_ENOENT instead of treating it as an object.
  c = k_.calls_to(kNamed);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].words[1], 0u);
  EXPECT_TRUE(k_.unmapped().empty());
}

TEST_F(Registry, MissingNameGivesInvalidCapWithoutIpc) {
  Obj o;
  L4::Cap<void> g = reg_.register_obj(&o, "no_such_name");
  EXPECT_FALSE(g.is_valid());
  EXPECT_EQ(long(g.cap()), -L4_ENOENT);
  // At 21 characters this name is over the limit; only the invalid result is checked here, not the
  // error number.
  EXPECT_FALSE(reg_.register_obj(&o, "a_name_longer_than_16").is_valid());
  EXPECT_TRUE(k_.ipcs().empty());
  EXPECT_FALSE(o.obj_cap().is_valid());
}

// A refused bind must leave no entry behind, and the kernel's error reaches the caller unchanged.
TEST_F(Registry, BindRefusedByKernel) {
  Obj o;
  k_.on_call([](Ipc const &, l4_utcb_t *) { return l4_msgtag(-L4_EPERM, 0, 0, 0); });
  EXPECT_EQ(long(reg_.register_obj(&o, "tee_server").cap()), -L4_EPERM);
  EXPECT_EQ(reg_.size(), 0u);
}

TEST_F(Registry, RegisteringAgainUnderANameRelabels) {
  Obj first, second;
  ASSERT_EQ(reg_.register_obj(&first, "tee_server").cap(), kNamed);
  ASSERT_EQ(reg_.register_obj(&second, "tee_server").cap(), kNamed);
  std::vector<Ipc> c = k_.calls_to(kNamed);
  // Two calls, not three: the second bind simply replaces the label, with no unbinding in between.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].words[1], second.label());
  EXPECT_EQ(reg_.size(), 1u);
  EXPECT_FALSE(first.obj_cap().is_valid());
  // The first object lost its entry when the second took the name. Had this call sent a bind with
  // label 0, it would have cut off the second object.
  EXPECT_EQ(reg_.unregister_obj(&first), -L4_ENOENT);  // does not touch the gate
  EXPECT_EQ(k_.calls_to(kNamed).size(), 2u);
  EXPECT_EQ(second.obj_cap().cap(), kNamed);
}

TEST_F(Registry, AnObjectIsRegisteredOnce) {
  Obj o;
  ASSERT_TRUE(reg_.register_obj(&o).is_valid());
  EXPECT_EQ(long(reg_.register_obj(&o).cap()), -L4_EEXIST);
  EXPECT_EQ(long(reg_.register_obj(&o, "tee_server").cap()), -L4_EEXIST);
  // Neither refused attempt may keep a slot or disturb the first registration, so the count stays
  // at the one gate.
  EXPECT_EQ(k_.caps_used(), 1u);
  reg_.unregister_obj(&o);
}

TEST_F(Registry, DemandForWindowsNeedsAServerThatOffersThem) {
  Needs_cap o;
  EXPECT_EQ(long(reg_.register_obj(&o).cap()), -L4_ENOMEM);  // no server interface
  EXPECT_EQ(long(reg_.register_obj(&o, "sst_register").cap()), -L4_ENOMEM);

  L4Re::Util::Registry_server<> plain(l4_utcb(), L4::Cap<L4::Thread>(kThread),
                                      L4::Cap<L4::Factory>(kFactory));
  EXPECT_EQ(long(plain.registry()->register_obj(&o).cap()), -L4_ENOMEM);

  L4Re::Util::Registry_server<L4Re::Util::Br_manager_hooks> br(l4_utcb(), L4::Cap<L4::Thread>(kThread),
                                                               L4::Cap<L4::Factory>(kFactory));
  EXPECT_EQ(br.registry()->register_obj(&o, "sst_register").cap(), kNamed2);
  EXPECT_EQ(br.get_rcv_cap(0).is_valid(), true);
  EXPECT_EQ(o.server_iface(), &br);
  EXPECT_EQ(k_.caps_used(), 1u);  // the receive window
  br.registry()->unregister_obj(&o);
}

TEST_F(Registry, ObjectsAndRegistriesCleanUpAfterThemselves) {
  {
    Obj a;
    ASSERT_TRUE(reg_.register_obj(&a).is_valid());
    EXPECT_EQ(k_.caps_used(), 1u);
  }  // a's destructor unregistered it
  EXPECT_EQ(reg_.size(), 0u);
  EXPECT_EQ(k_.caps_used(), 0u);

  Obj b, c;
  {
    L4Re::Util::Object_registry r2{L4::Cap<L4::Thread>(kThread), L4::Cap<L4::Factory>(kFactory)};
    // The objects outlive this registry, the reverse of the case above, so its destructor must
    // clear their capabilities; otherwise they would keep pointing at a registry that is gone.
    ASSERT_TRUE(r2.register_obj(&b).is_valid());
    ASSERT_TRUE(r2.register_obj(&c, "tee_server").is_valid());
  }  // the registry unregistered both
  EXPECT_FALSE(b.obj_cap().is_valid());
  EXPECT_FALSE(c.obj_cap().is_valid());
  EXPECT_EQ(k_.caps_used(), 0u);
}

TEST_F(Registry, ConcurrentRegistrationsFromManyThreads) {
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Obj o;
        L4::Cap<void> g = reg_.register_obj(&o);
        if (!g.is_valid() || o.obj_cap() != g) ++failures;
        if (reg_.unregister_obj(&o) != 0) ++failures;
      }
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(reg_.size(), 0u);
  EXPECT_EQ(k_.calls_to(kFactory).size(), size_t(kThreads * kRounds));
}

TEST_F(Registry, DefaultRegistryServerBindsToCallingThreadAndEnvFactory) {
  k_.thread_cap = l4_cap_from_slot(33);
  L4Re::Util::Registry_server<> srv;
  EXPECT_EQ(srv.registry()->server_thread().cap(), l4_cap_from_slot(33));
  EXPECT_EQ(srv.registry()->factory().cap(), L4_BASE_FACTORY_CAP);
  EXPECT_EQ(srv.utcb(), l4_utcb());
  EXPECT_EQ(srv.registry()->server_iface(), &srv);
}

}  // namespace
