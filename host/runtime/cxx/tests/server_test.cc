// Server objects and loops: dispatch by label, the common request rules,
// the meta protocol, the stream-based dispatch, the loop's reply logic and
// the receive-window manager.
#include <l4/cxx/ipc_server>
#include <l4/re/util/br_manager>
#include <l4/re/util/object_registry>
#include <l4/sys/factory>
#include <l4/sys/meta>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_runtime.h"

namespace {

// Feeds hand-built requests to server objects, first directly through dispatch_object() and then
// through a server loop that takes queued messages from the fake kernel. A request's label is the
// object's address with the rights in its low two bits, and the reply comes back as a tag plus the
// message registers of the same UTCB. Typed objects have requests checked before their handler
// runs, while stream objects see them unfiltered. The loop tests queue their messages before
// starting the loop, because the last one makes the object end it, and then read the recorded IPCs
// in order.
struct test_iface : L4::Kobject_t<test_iface, L4::Kobject, 69> {};
// Type_name replaces the name that the meta protocol would otherwise derive from the C++ type.
struct named_iface : L4::Kobject_t<named_iface, L4::Kobject, 72> {
  static constexpr char const *Type_name = "sst_inf";
};

// A typed object: echoes opcode and rights, throws on request.
class Typed : public L4::Epiface_t<Typed, test_iface> {
 public:
  // Reached only after the common checks have passed. Opcodes 100 to 102 throw three different
  // kinds of exception; others are answered with the opcode plus one.
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios) {
    ++calls;
    last_rights = rights;
    uint32_t op = 0;
    ios >> op;
    if (op == 100) throw L4::Runtime_error(-L4_EACCESS, "refused");
    if (op == 101) throw -77;
    if (op == 102) throw std::bad_alloc();
    ios << uint32_t(op + 1);
    return 0;
  }
  int calls = 0;
  // 99 cannot come from two rights bits, so a handler that never ran is told apart from one called
  // with rights 0.
  l4_umword_t last_rights = 99;
};

// A typed object that overrides dispatch and uses the rules itself.
class Own_dispatch : public L4::Epiface_t<Own_dispatch, named_iface> {
 public:
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned, l4_utcb_t *utcb) override {
    l4_msgtag_t r;
    // On false, r already holds the finished reply, either an error or the answer to a meta
    // request, and must be returned as it is.
    if (!check_request(tag, utcb, &r)) return r;
    // A label the common checks do not produce in these tests, so seeing it proves that this
    // override ran.
    return l4_msgtag(1 << 16, 0, 0, 0);
  }
};

// A stream-dispatch object: sees every request, whatever its label.
class Legacy : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override {
    ++calls;
    last_rights = rights;
    last_label = ios.tag().label();
    last_words = ios.words_received();
    uint32_t op = 0;
    ios >> op;
    if (op == 0) return -L4_ENOREPLY;
    ios << uint64_t(0xabc)
        << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(0x5000), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS);
    return 0;
  }
  int calls = 0;
  unsigned long last_rights = 99;
  long last_label = 0;
  unsigned last_words = 99;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&u_, 0, sizeof(u_)); }
  l4_msgtag_t send(L4::Epiface *o, unsigned rights, long label, std::initializer_list<l4_umword_t> words,
                   unsigned items = 0) {
    unsigned i = 0;
    for (l4_umword_t w : words)
      u_.mrs.mr[i++] = w;
    return L4::Ipc_svr::dispatch_object(l4_msgtag(label, unsigned(words.size()), items, 0),
                                        reinterpret_cast<l4_umword_t>(o) | rights, &u_);
  }
  l4_utcb_t u_;
};

TEST_F(Dispatch, LabelIsObjectAndLowBitsAreRights) {
  Typed t;
  for (unsigned rights = 0; rights < 4; ++rights) {
    l4_msgtag_t r = send(&t, rights, 69, {7});
    EXPECT_EQ(r.label(), 0);
    EXPECT_EQ(t.last_rights, rights);
    EXPECT_EQ(r.words(), 1u);
    // The reply 7 + 1 = 8 is 32 bits wide and fills only half of the register, so the mask drops
    // the other half.
    EXPECT_EQ(u_.mrs.mr[0] & 0xffffffff, 8u);
  }
  EXPECT_EQ(t.calls, 4);
  // The rights share the label with the address, which works only if the object's address is a
  // multiple of four.
  EXPECT_EQ(t.label() & 3, 0u);
}

TEST_F(Dispatch, LabelZeroIsNeverAnObject) {
  for (unsigned rights = 0; rights < 4; ++rights) {
    // Labels 1 to 3 are a null address with rights bits set, so the rights must be masked off
    // before the test for zero.
    l4_msgtag_t r = L4::Ipc_svr::dispatch_object(l4_msgtag(0, 1, 0, 0), rights, &u_);
    EXPECT_EQ(r.label(), -L4_ENOENT);
  }
}

TEST_F(Dispatch, ThrownErrorsBecomeReplyLabels) {
  Typed t;
  EXPECT_EQ(send(&t, 0, 69, {100}).label(), -L4_EACCESS);
  // A thrown integer is used as the label itself, and bad_alloc in the next check maps to
  // -L4_ENOMEM.
  EXPECT_EQ(send(&t, 0, 69, {101}).label(), -77);
  EXPECT_EQ(send(&t, 0, 69, {102}).label(), -L4_ENOMEM);
  EXPECT_EQ(send(&t, 0, 69, {100}).words(), 0u);
}

TEST_F(Dispatch, TypedObjectAppliesCommonRules) {
  Typed t;
  struct Case {
    char const *what;
    long label;
    unsigned words, items;
    long reply;
    bool dispatched;
  } cases[] = {
      {"own protocol", 69, 1, 0, 0, true},
      {"wrong protocol", 70, 1, 0, -L4_EBADPROTO, false},
      {"label 0", 0, 1, 0, -L4_EBADPROTO, false},
      {"no words", 69, 0, 0, -L4_EMSGTOOSHORT, false},
      {"items only", 69, 0, 1, -L4_EMSGTOOSHORT, false},
      {"words and items beyond 63", 69, 60, 2, -L4_EMSGTOOSHORT, false},
      {"63 words", 69, 63, 0, 0, true},
  };
  for (Case const &c : cases) {
    int before = t.calls;
    // Clears the previous reply so that each case sends opcode 0 and cannot hit one of the
    // throwing opcodes.
    std::memset(&u_, 0, sizeof(u_));
    // An item takes two registers: 60 words and 2 items need 60 + 2 * 2 = 64, one more than the 63
    // available, while 63 words alone just fit.
    l4_msgtag_t r = L4::Ipc_svr::dispatch_object(l4_msgtag(c.label, c.words, c.items, 0), t.label(), &u_);
    EXPECT_EQ(r.label(), c.reply) << c.what;
    EXPECT_EQ(t.calls - before, c.dispatched ? 1 : 0) << c.what;
  }
}

TEST_F(Dispatch, MetaProtocolDescribesTheInterface) {
  Typed t;
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {L4_META_OP_NUM_INTERFACES}).label(), 1);
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {L4_META_OP_SUPPORTS, 69}).label(), 1);
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {L4_META_OP_SUPPORTS, l4_umword_t(-10)}).label(), 0);
  // The object has one interface, so index 0 is the only valid one.
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {L4_META_OP_INTERFACE, 1}).label(), -L4_ERANGE);
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {}).label(), -L4_EMSGTOOSHORT);
  EXPECT_EQ(send(&t, 0, L4_PROTO_META, {9}).label(), -L4_ENOSYS);

  l4_msgtag_t r = send(&t, 0, L4_PROTO_META, {L4_META_OP_INTERFACE, 0});
  // On success the label is the interface's protocol number, and the name travels in the message
  // words.
  EXPECT_EQ(r.label(), 69);
  L4::Ipc::Istream is(&u_);
  // The stream needs the reply's tag to know how many words it may read.
  is.set_received(r);
  char const *name;
  unsigned long n;
  is >> L4::Ipc::buf_in(name, n);
  ASSERT_NE(name, nullptr);
  // The reported length includes the terminating zero, hence the extra character.
  EXPECT_EQ(std::string(name, n), std::string("(anonymous namespace)::test_iface") + '\0');
  // Meta requests were answered by the common rules and did not reach op_dispatch().
  EXPECT_EQ(t.calls, 0);
}

TEST_F(Dispatch, OwnDispatchUsesTheSameRulesAndTypeName) {
  Own_dispatch o;
  EXPECT_EQ(send(&o, 0, 72, {0}).label(), 1 << 16);
  EXPECT_EQ(send(&o, 0, 69, {0}).label(), -L4_EBADPROTO);
  EXPECT_EQ(send(&o, 0, 72, {}).label(), -L4_EMSGTOOSHORT);
  EXPECT_EQ(send(&o, 0, L4_PROTO_META, {L4_META_OP_SUPPORTS, 72}).label(), 1);
  l4_msgtag_t r = send(&o, 0, L4_PROTO_META, {L4_META_OP_INTERFACE, 0});
  EXPECT_EQ(r.label(), 72);
  // The characters start at the second register, after the word in front of them.
  EXPECT_STREQ(reinterpret_cast<char const *>(&u_.mrs.mr[1]), "sst_inf");
}

TEST_F(Dispatch, StreamDispatchPassesEveryLabel) {
  Legacy l;
  l4_msgtag_t r = send(&l, 2, 0x4002, {3});
  EXPECT_EQ(l.last_label, 0x4002);
  EXPECT_EQ(l.last_rights, 2u);
  EXPECT_EQ(r.label(), 0);
  EXPECT_EQ(r.words(), 1u);
  // The flexpage is counted as an item, not in words(), although it fills the two registers after
  // the data word.
  EXPECT_EQ(r.items(), 1u);
  EXPECT_EQ(u_.mrs.mr[0], 0xabcu);  // the u32 opcode was read, the u64 reply overwrote it
  EXPECT_EQ(u_.mrs.mr[1], 0xe8u);
  EXPECT_EQ(u_.mrs.mr[2], 0x5037u);

  // An empty message reaches dispatch as opcode 0; -1000 passes through.
  r = send(&l, 0, 0, {});
  // Register 0 still holds 0xabc from the reply above. The opcode nevertheless reads as 0, because
  // the stream goes by the tag's word count.
  EXPECT_EQ(l.last_words, 0u);
  EXPECT_EQ(r.label(), -L4_ENOREPLY);
  EXPECT_EQ(l.calls, 2);
}

TEST_F(Dispatch, TypedCapOfServerObject) {
  Legacy l;
  l.set_server(nullptr, L4::Cap<void>(0x7000));
  // Part of the check happens at compile time: obj_cap() must convert to a capability of the
  // object's own interface type.
  L4::Cap<L4::Kobject> c = l.obj_cap();
  EXPECT_EQ(c.cap(), 0x7000u);
  Typed t;
  t.set_server(nullptr, L4::Cap<void>(0x8000));
  L4::Cap<test_iface> tc = t.obj_cap();
  EXPECT_EQ(tc.cap(), 0x8000u);
}

// ---- the loop ----------------------------------------------------------------

class Loop : public ::testing::Test {
 protected:
  void SetUp() override { fake::Kernel::get().reset(); }
  void TearDown() override { fake::Kernel::get().reset(); }
};

// Stops the loop when it sees opcode 0.
class Stopper : public L4::Server_object_t<L4::Kobject> {
 public:
  // Opcode 0 sets the flag that the loop's condition reads, opcode 2 suppresses the reply, and
  // others are answered with ten times the opcode.
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    uint32_t op = 0;
    ios >> op;
    if (op == 0) {
      stop = true;
      return 0;
    }
    if (op == 2) return -L4_ENOREPLY;
    ios << uint32_t(op * 10);
    return 0;
  }
  bool stop = false;
};

TEST_F(Loop, RepliesWaitsAndStopsBeforeReplying) {
  fake::Kernel &k = fake::Kernel::get();
  Stopper s;
  l4_umword_t lbl = s.label();
  k.push_incoming({l4_msgtag(0, 1, 0, 0), lbl | 1, {5}});         // replied: 50
  k.push_incoming({l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR), 0, {}});  // failed IPC: then wait
  k.push_incoming({l4_msgtag(0, 1, 0, 0), lbl, {2}});             // no reply
  k.push_incoming({l4_msgtag(0, 1, 0, 0), 0, {5}});               // direct IPC: -2
  k.push_incoming({l4_msgtag(0, 1, 0, 0), lbl, {0}});             // stop
  L4::Server<> srv(l4_utcb());
  srv.loop_while(
      [](l4_msgtag_t t, l4_umword_t l, l4_utcb_t *u) { return L4::Ipc_svr::dispatch_object(t, l, u); },
      [&] { return !s.stop; });

  std::vector<fake::Ipc> ipcs = k.ipcs();
  ASSERT_EQ(ipcs.size(), 5u);
  EXPECT_EQ(ipcs[0].op, fake::Op::wait);
  EXPECT_EQ(ipcs[1].op, fake::Op::reply_and_wait);
  EXPECT_EQ(ipcs[1].tag.label(), 0);
  EXPECT_EQ(ipcs[1].words, std::vector<l4_umword_t>{50});
  EXPECT_EQ(ipcs[1].timeout.p.snd, L4_IPC_TIMEOUT_0_16);
  EXPECT_EQ(ipcs[1].timeout.p.rcv, L4_IPC_TIMEOUT_NEVER_16);
  EXPECT_EQ(ipcs[2].op, fake::Op::wait);  // after the failed IPC
  EXPECT_EQ(ipcs[3].op, fake::Op::wait);  // after the no-reply request
  EXPECT_EQ(ipcs[4].op, fake::Op::reply_and_wait);
  EXPECT_EQ(ipcs[4].tag.label(), -L4_ENOENT);
  EXPECT_TRUE(s.stop);  // and the stop request got no reply
  for (fake::Ipc const &i : ipcs)
    EXPECT_TRUE(i.br.empty());  // no receive windows
}

TEST_F(Loop, ServesARegistryUntilRunningTurnsFalse) {
  fake::Kernel &k = fake::Kernel::get();
  Stopper s;
  L4Re::Util::Object_registry reg{L4::Cap<L4::Thread>(L4_BASE_THREAD_CAP),
                                  L4::Cap<L4::Factory>(L4_BASE_FACTORY_CAP)};
  k.push_incoming({l4_msgtag(0, 1, 0, 0), s.label(), {4}});
  k.push_incoming({l4_msgtag(0, 1, 0, 0), s.label(), {0}});
  L4::Server<> srv(l4_utcb());
  srv.loop_while([&](l4_msgtag_t t, l4_umword_t l, l4_utcb_t *u) { return reg.dispatch(t, l, u); },
                 [&] { return !s.stop; });
  std::vector<fake::Ipc> ipcs = k.ipcs();
  ASSERT_EQ(ipcs.size(), 2u);
  EXPECT_EQ(ipcs[1].words, std::vector<l4_umword_t>{40});
}

TEST_F(Loop, ClientCallTakesItsReceiveWindowsDown) {
  fake::Kernel &k = fake::Kernel::get();
  // Plays a server that replies with no words and one mapped capability, so the item starts at
  // register 0.
  k.on_call([](fake::Ipc const &, l4_utcb_t *u) {
    u->mrs.mr[0] = L4_ITEM_MAP | 1;
    u->mrs.mr[1] = l4_obj_fpage(l4_cap_from_slot(77), 0, L4_CAP_FPAGE_RWS).raw;
    return l4_msgtag(0, 0, 1, 0);
  });
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(3);
  // Before the call this sets up a receive window, where the reply's capability is to land;
  // nothing is read yet.
  ios >> L4::Ipc::Small_buf(L4::Cap<void>(l4_cap_from_slot(77)));
  l4_msgtag_t t = ios.call(L4::Cap<void>(l4_cap_from_slot(20)), 5);
  EXPECT_EQ(t.items(), 1u);
  std::vector<fake::Ipc> ipcs = k.ipcs();
  ASSERT_EQ(ipcs.size(), 1u);
  EXPECT_EQ(ipcs[0].tag.label(), 5);
  EXPECT_EQ(ipcs[0].tag.words(), 1u);
  EXPECT_EQ(ipcs[0].br, std::vector<l4_umword_t>{l4_cap_from_slot(77) | L4_RCV_ITEM_SINGLE_CAP});
  // The buffer registers belong to the thread, so a window left set would also apply to its next
  // receive operation.
  EXPECT_EQ(l4_utcb()->brs.br[0], 0u);  // no stale window for later replies
  L4::Ipc::Snd_fpage f;
  // Now the same operator reads the reply and takes the item out of the message.
  ios >> f;
  EXPECT_TRUE(f.cap_received());

  // The factory's window goes down after the call too.
  L4::Cap<L4::Factory> fac(L4_BASE_FACTORY_CAP);
  (void)fac->create(L4::Cap<L4::Semaphore>(l4_cap_from_slot(78)));
  EXPECT_EQ(k.ipcs().back().br, std::vector<l4_umword_t>{l4_cap_from_slot(78) | L4_RCV_ITEM_SINGLE_CAP});
  EXPECT_EQ(k.ipcs().back().words, std::vector<l4_umword_t>{l4_umword_t(L4_PROTO_SEMAPHORE)});
  EXPECT_EQ(l4_utcb()->brs.br[0], 0u);
}

TEST_F(Loop, OverlongRequestIsNotSent) {
  L4::Ipc::Iostream ios(l4_utcb());
  for (int i = 0; i < 64; ++i)
    ios << uint64_t(i);
  EXPECT_EQ(ios.call(L4::Cap<void>(l4_cap_from_slot(20))).label(), -L4_EMSGTOOLONG);
  EXPECT_TRUE(fake::Kernel::get().ipcs().empty());
}

TEST_F(Loop, NoBuffersHooksRefuseDemands) {
  L4::Server<> srv(l4_utcb());
  L4::Ipc_svr::Server_iface *sif = &srv;
  // An empty demand is met even without buffers, so objects that need no windows can still be
  // registered.
  EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand()), 0);
  EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand(1)), -L4_ENOMEM);
  EXPECT_FALSE(sif->get_rcv_cap(0).is_valid());
  EXPECT_EQ(sif->realloc_rcv_cap(0), -L4_ENOMEM);
  EXPECT_EQ(sif->add_timeout(nullptr, 0), -L4_ENOSYS);
}

TEST_F(Loop, BrManagerOffersOneWindowPerDemandedCap) {
  fake::Kernel &k = fake::Kernel::get();
  {
    L4::Server<L4Re::Util::Br_manager_hooks> srv(l4_utcb());
    L4::Ipc_svr::Server_iface *sif = &srv;
    EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand(2)), 0);
    EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand(1)), 0);  // already met
    EXPECT_EQ(k.caps_used(), 2u);
    EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand(0, 0, 1)), -L4_ENOMEM);
    EXPECT_EQ(sif->alloc_buffer_demand(L4::Type_info::Demand(17)), -L4_ENOMEM);
    L4::Cap<void> w0 = sif->get_rcv_cap(0), w1 = sif->get_rcv_cap(1);
    EXPECT_TRUE(w0.is_valid());
    EXPECT_TRUE(w1.is_valid());
    EXPECT_FALSE(sif->get_rcv_cap(2).is_valid());

    Stopper s;
    k.push_incoming({l4_msgtag(0, 1, 0, 0), s.label(), {0}});
    srv.loop_while(
        [](l4_msgtag_t t, l4_umword_t l, l4_utcb_t *u) { return L4::Ipc_svr::dispatch_object(t, l, u); },
        [&] { return !s.stop; });
    std::vector<fake::Ipc> ipcs = k.ipcs();
    ASSERT_EQ(ipcs.size(), 1u);
    EXPECT_EQ(ipcs[0].br, (std::vector<l4_umword_t>{w0.cap() | L4_RCV_ITEM_SINGLE_CAP,
                                                    w1.cap() | L4_RCV_ITEM_SINGLE_CAP}));

    // The object took the capability of window 0: the window gets a new slot.
    EXPECT_EQ(sif->realloc_rcv_cap(0), 0);
    EXPECT_NE(sif->get_rcv_cap(0), w0);
    EXPECT_EQ(k.caps_used(), 3u);
    EXPECT_EQ(sif->realloc_rcv_cap(5), -L4_EINVAL);
    L4Re::Util::cap_alloc.free(w0);  // as its new owner would
  }
  EXPECT_EQ(k.caps_used(), 0u);  // the loop's windows are freed with it
  EXPECT_EQ(k.unmapped().size(), 2u);
}

}  // namespace
