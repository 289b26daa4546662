// IPC: rendezvous, gates, replies, time-outs, aborts, rights in labels.
#include "fixture.h"

#include <l4/sys/kernel_objects.h>

namespace host::test {
namespace {

using Ipc_test = Machine_test;

// Plays both sides of an IPC inside one process: a call that should block runs in a background
// future on one Raw_thread while the test drives the partner thread directly. still_blocked()
// shows that a call is parked before the partner acts, and ready() bounds the wait before get() so
// that a lost wake-up fails the test instead of hanging it. System calls overwrite a Raw_thread's
// registers, label and error, so these are read after the future using that thread has finished.
// The error code also tells which half of a call failed, send or receive.
TEST_F(Ipc_test, SendBlocksUntilTheReceiverWaitsAndArrivesWithLabelZero) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t);
  l4_cap_idx_t bcap = b.cap();
  auto sent = bg([&] {
    a.mr[0] = 11;
    a.mr[1] = 22;
    return a.send(bcap, l4_msgtag(77, 2, 0, 0));
  });
  EXPECT_TRUE(still_blocked(sent)) << "a send is a rendezvous";
  l4_msgtag_t got = b.wait();
  ASSERT_FALSE(got.has_error()) << b.error;
  EXPECT_EQ(got.label(), 77);
  EXPECT_EQ(got.words(), 2u);
  EXPECT_EQ(b.mr[0], 11u);
  EXPECT_EQ(b.mr[1], 22u);
  EXPECT_EQ(b.label, 0u) << "direct IPC to a thread carries label 0";
  ASSERT_TRUE(ready(sent));
  EXPECT_FALSE(sent.get().has_error());
}

TEST_F(Ipc_test, CallOnAnUnboundGateProceedsAfterBind) {
  Obj_ref g = m.create_gate();
  Task_ref srv = local({server_gate(g)});
  Task_ref cli = local({client_gate(g)});
  Raw_thread s = attach(srv), c = attach(cli);
  auto called = bg([&] {
    c.mr[0] = 5;
    return c.call(kFirst, l4_msgtag(0x1234, 1, 0, 0));
  });
  // The gate has no thread yet, so the call parks on it instead of failing; the bind in the next
  // step releases it.
  EXPECT_TRUE(still_blocked(called));
  ASSERT_EQ(bind(s, kFirst, 0x40), 0);
  l4_msgtag_t in = s.wait();
  ASSERT_FALSE(in.has_error());
  EXPECT_EQ(in.label(), 0x1234);
  // The low two bits of the label carry the caller's rights. The client holds RWS, so label 0x40
  // arrives as 0x40 | 1 | 2 = 0x43.
  EXPECT_EQ(s.label, 0x40u | L4_CAP_FPAGE_W | L4_CAP_FPAGE_S);
  s.mr[0] = s.mr[0] * 10;
  // The reply goes out first, then the open wait ends at once because its receive time-out is
  // zero. The returned tag therefore carries an error although the reply was delivered: 5 * 10 =
  // 50 still reaches the caller.
  l4_msgtag_t next = s.reply_and_wait(l4_msgtag(-3, 1, 0, 0), l4_timeout(0, L4_IPC_TIMEOUT_0_16));
  EXPECT_EQ(s.error, L4_IPC_RETIMEOUT) << "nobody else calls";
  EXPECT_TRUE(next.has_error());
  ASSERT_TRUE(ready(called));
  l4_msgtag_t r = called.get();
  ASSERT_FALSE(r.has_error()) << c.error;
  EXPECT_EQ(r.label(), -3) << "labels are signed";
  EXPECT_EQ(c.mr[0], 50u);
  EXPECT_EQ(c.label, 0u);
}

TEST_F(Ipc_test, ServerSeesTheSendersWriteAndSpecialRightsInTheLabel) {
  struct Case {
    unsigned rights;
    uint64_t low_bits;
  } cases[] = {{L4_CAP_FPAGE_R, 0}, {L4_CAP_FPAGE_RW, 1}, {L4_CAP_FPAGE_RS, 2}, {L4_CAP_FPAGE_RWS, 3}};
  for (const Case &k : cases) {
    // A new gate and new tasks per case put the gate at kFirst in both tasks again, with the
    // rights under test on the client's side only.
    Obj_ref g = m.create_gate();
    Task_ref srv = local({server_gate(g)});
    Task_ref cli = local({client_gate(g, k.rights)});
    Raw_thread s = attach(srv), c = attach(cli);
    // The bound label keeps its two low bits clear, so whatever shows up there comes from the
    // sender's rights: RS, for instance, gives 0x7702.
    ASSERT_EQ(bind(s, kFirst, 0x7700), 0);
    auto called = bg([&] { return c.call(kFirst, l4_msgtag(1, 0, 0, 0)); });
    ASSERT_FALSE(s.wait().has_error());
    EXPECT_EQ(s.label, 0x7700u | k.low_bits) << "rights " << k.rights;
    s.reply(l4_msgtag(0, 0, 0, 0));
    ASSERT_TRUE(ready(called));
    EXPECT_FALSE(called.get().has_error());
  }
}

TEST_F(Ipc_test, TimeoutsOfEveryKind) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t);
  const uint16_t rel20ms = l4_timeout_rel_us(20'000);
  struct Case {
    const char *what;
    std::function<l4_msgtag_t()> op;
    uint32_t error;
    std::chrono::milliseconds min;
  } cases[] = {
      {"send, zero time-out", [&] { return a.send(b.cap(), l4_msgtag(0, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0); },
       L4_IPC_SETIMEOUT, 0ms},
      {"send, relative", [&] { return a.send(b.cap(), l4_msgtag(0, 0, 0, 0), l4_timeout(rel20ms, 0)); },
       L4_IPC_SETIMEOUT, 19ms},
      {"open wait, zero", [&] { return a.wait(L4_IPC_RECV_TIMEOUT_0); }, L4_IPC_RETIMEOUT, 0ms},
      {"open wait, relative", [&] { return a.wait(l4_timeout(0, rel20ms)); }, L4_IPC_RETIMEOUT, 19ms},
      {"closed wait, relative", [&] { return a.receive(b.cap(), l4_timeout(0, rel20ms)); }, L4_IPC_RETIMEOUT,
       19ms},
      {"sleep", [&] { return a.receive(L4_INVALID_CAP, l4_timeout(0, rel20ms)); }, L4_IPC_RETIMEOUT, 19ms},
  };
  for (const Case &k : cases) {
    auto t0 = std::chrono::steady_clock::now();
    l4_msgtag_t r = k.op();
    auto dt = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.has_error()) << k.what;
    EXPECT_EQ(a.error, k.error) << k.what;
    EXPECT_GE(dt, k.min) << k.what;
  }
}

TEST_F(Ipc_test, CallWhoseReplyNeverComesTimesOutInTheReceivePhase) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t);
  auto called =
      bg([&] { return a.call(b.cap(), l4_msgtag(0, 0, 0, 0), l4_timeout(0, l4_timeout_rel_us(30'000))); });
  ASSERT_FALSE(b.wait().has_error());
  ASSERT_TRUE(ready(called));
  EXPECT_TRUE(called.get().has_error());
  EXPECT_EQ(a.error, L4_IPC_RETIMEOUT);
  // The late reply is dropped without an error, and the next call works.
  EXPECT_FALSE(b.reply(l4_msgtag(0, 0, 0, 0)).has_error());
  auto again = bg([&] { return a.call(b.cap(), l4_msgtag(0, 0, 0, 0)); });
  ASSERT_FALSE(b.wait().has_error());
  EXPECT_FALSE(b.reply(l4_msgtag(9, 0, 0, 0)).has_error());
  ASSERT_TRUE(ready(again));
  EXPECT_EQ(again.get().label(), 9);
}

// The kernel finds the target of a reply from the pending call, not from an index. With no call
// pending, the send still reports success.
TEST_F(Ipc_test, ReplyWithoutCallerIsDropped) {
  Task_ref t = local();
  Raw_thread a = attach(t);
  l4_msgtag_t r = a.reply(l4_msgtag(0, 0, 0, 0));
  EXPECT_FALSE(r.has_error());
}

TEST_F(Ipc_test, ClockScaleShortensTimeouts) {
  Machine_config c = quiet_config();
  c.clock_scale = 20;
  // The scale is part of the configuration, so this test needs a machine of its own. It is
  // declared before the thread, whose connection is thus closed first.
  Machine fast(c);
  Task_ref t = fast.create_local_task(Task_spec{});
  auto lt = fast.attach_current_thread(t);
  ASSERT_TRUE(lt);
  Raw_thread a(lt->fd, lt->cap);
  auto t0 = std::chrono::steady_clock::now();
  a.wait(l4_timeout(0, l4_timeout_rel_us(1'000'000)));  // one kernel second
  auto dt = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(a.error, L4_IPC_RETIMEOUT);
  // One kernel second at scale 20 lasts 1,000,000 / 20 = 50,000 us, or 50 ms of host time. The
  // bounds leave slack around that but still exclude an unscaled second.
  EXPECT_GE(dt, 40ms);
  EXPECT_LT(dt, 500ms);
}

TEST_F(Ipc_test, DeletingAGateAbortsItsWaitingSenders) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t);
  const l4_cap_idx_t gate = slot_cap(40);
  // The gate is never bound, so the call below stays in its send phase; that is why it ends with
  // SEABORTED and not REABORTED.
  ASSERT_EQ(factory(b, 0, gate), 0);
  auto called = bg([&] { return a.call(gate, l4_msgtag(0, 0, 0, 0)); });
  EXPECT_TRUE(still_blocked(called));
  b.mr[0] = L4_TASK_OP_UNMAP;
  b.mr[1] = l4_obj_fpage(gate, 0, L4_CAP_FPAGE_RWSD).raw;
  // All spaces includes the calling task's own slot, which holds the one capability to this gate.
  // Removing it ends the gate and with it the queued call.
  b.mr[2] = L4_FP_ALL_SPACES;
  EXPECT_EQ(b.result(b.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 3, 0, 0))), 0);
  ASSERT_TRUE(ready(called));
  EXPECT_TRUE(called.get().has_error());
  EXPECT_EQ(a.error, L4_IPC_SEABORTED);
  // The slot is empty now: a valid index naming nothing.
  EXPECT_TRUE(a.send(gate, l4_msgtag(0, 0, 0, 0)).has_error());
  EXPECT_EQ(a.error, L4_IPC_ENOT_EXISTENT);
}

TEST_F(Ipc_test, EmptySlotAndInvalidIndexFailAsNotExistent) {
  Task_ref t = local();
  Raw_thread a = attach(t);
  // Covers an index whose slot was never filled, the invalid index and a slot number far above
  // those in use. The calls have no time-out, so they must fail at once rather than wait.
  for (l4_cap_idx_t dest : {slot_cap(300), l4_cap_idx_t(L4_INVALID_CAP), slot_cap(1u << 20)}) {
    EXPECT_TRUE(a.call(dest, l4_msgtag(0, 0, 0, 0)).has_error());
    EXPECT_EQ(a.error, L4_IPC_ENOT_EXISTENT) << std::hex << dest;
  }
}

TEST_F(Ipc_test, OversizedMessageIsCut) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t);
  // An item counts as two words, so 62 + 2 = 64 is one more than fits. Nobody is receiving and the
  // time-out is infinite, so the size must be rejected before the send could block.
  EXPECT_TRUE(a.send(b.cap(), l4_msgtag(0, 62, 1, 0)).has_error());
  EXPECT_EQ(a.error, L4_IPC_SEMSGCUT);
  // 63 words fit.
  auto sent = bg([&] { return a.send(b.cap(), l4_msgtag(0, 63, 0, 0)); });
  l4_msgtag_t r = b.wait();
  EXPECT_FALSE(r.has_error());
  EXPECT_EQ(r.words(), 63u);
  ASSERT_TRUE(ready(sent));
}

TEST_F(Ipc_test, ClosedWaitTakesOnlyThePartner) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t), c = attach(t);
  auto from_a = bg([&] { return a.send(c.cap(), l4_msgtag(1, 0, 0, 0)); });
  auto from_b = bg([&] { return b.send(c.cap(), l4_msgtag(2, 0, 0, 0)); });
  EXPECT_TRUE(still_blocked(from_a));
  EXPECT_TRUE(still_blocked(from_b));
  // Both senders are pending here. The closed wait picks label 2 from b and leaves a queued until
  // the open wait below.
  EXPECT_EQ(c.receive(b.cap()).label(), 2);
  ASSERT_TRUE(ready(from_b));
  EXPECT_TRUE(still_blocked(from_a));
  EXPECT_EQ(c.wait().label(), 1);
  ASSERT_TRUE(ready(from_a));
}

TEST_F(Ipc_test, ThreadDeathAbortsItsPartners) {
  Task_ref t = local();
  Raw_thread a = attach(t), b = attach(t), c = attach(t);
  auto caller = bg([&] { return a.call(c.cap(), l4_msgtag(0, 0, 0, 0)); });
  ASSERT_FALSE(c.wait().has_error());  // a now waits for c's reply
  auto sender = bg([&] { return b.send(c.cap(), l4_msgtag(0, 0, 0, 0)); });
  EXPECT_TRUE(still_blocked(sender));
  // At this point a has delivered its message and waits for the reply, while b is still queued to
  // send. The same death therefore gives a REABORTED and b SEABORTED.
  c.close();  // the connection is the thread's life
  ASSERT_TRUE(ready(caller));
  ASSERT_TRUE(ready(sender));
  EXPECT_TRUE(caller.get().has_error());
  EXPECT_EQ(a.error, L4_IPC_REABORTED);
  EXPECT_TRUE(sender.get().has_error());
  EXPECT_EQ(b.error, L4_IPC_SEABORTED);
}

}  // namespace
}  // namespace host::test
