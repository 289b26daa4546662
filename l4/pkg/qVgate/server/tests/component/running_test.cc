// A started gateway serving the rings and its services: what the normal
// world sees in the out ring, what reaches the loader and the monitor, and
// what the secure tasks get from the four services.
#include <future>
#include <thread>

#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include "gateway_world.h"

namespace qvgate_ct {
namespace {

using qvgate::Nq_entry;

TEST_F(Gateway_test, CommandsWithoutHandlerComeBackUnchangedInBatchesAndAcrossTheWrap) {
  ASSERT_NO_FATAL_FAILURE(boot());
  nw.format(4, 16, 4);
  size_t doorbells = mon.count(0x33000002);
  // Three under one interrupt, then three more: the command ring wraps.
  for (uint64_t batch = 0; batch < 2; ++batch) {
    for (uint64_t i = 0; i < 3; ++i)
      nw.push(0, Nq_entry{70, batch, 3 * batch + i, 0xdead, 0xbeef, 5, 6, 7});
    nw.raise();
    ASSERT_TRUE(nw.wait_out(3 * (batch + 1))) << "batch " << batch;
  }
  std::multiset<uint64_t> tokens;
  for (const Nq_entry &e : nw.out()) {
    EXPECT_EQ(e, (Nq_entry{70, e.w1, e.w2, 0xdead, 0xbeef, 5, 6, 7}));
    tokens.insert(e.w2);
  }
  EXPECT_EQ(tokens, (std::multiset<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(mon.wait_for(0x33000002, doorbells + 6));
}

TEST_F(Gateway_test, HostileRingHeadersChangeNothingUntilTheyAreValidAgain) {
  ASSERT_NO_FATAL_FAILURE(boot());
  uint64_t *cmd = nw.header(0);
  nw.push(0, Nq_entry{70, 1});
  // The region holds 16 entries, so 17 is the first capacity too large; a producer must stay below
  // the capacity, so 16 of 16 is the first one out of range.
  struct Bad {
    uint64_t capacity, producer;
  } bad[] = {{0, 1}, {17, 1}, {~0ull, 1}, {16, 16}, {16, ~0ull}};
  for (const Bad &b : bad) {
    // Written straight into the header words, since push() refuses to work on a ring with such
    // values. Index 1 is byte 8, index 2 is byte 16.
    std::atomic_ref<uint64_t>(cmd[1]).store(b.capacity);
    std::atomic_ref<uint64_t>(cmd[2]).store(b.producer);
    nw.raise();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(nw.take_out().empty());
  EXPECT_TRUE(logged("refused command ring header"));
  // These are the values push() left behind, so the entry in slot 0 is pending again. Its echo
  // shows that the refused headers did not make the gateway skip it.
  std::atomic_ref<uint64_t>(cmd[1]).store(16);
  std::atomic_ref<uint64_t>(cmd[2]).store(1);
  nw.raise();
  ASSERT_TRUE(nw.wait_out(1));
  EXPECT_EQ(nw.out()[0].w1, 1u);
  EXPECT_TRUE(w.machine().alive(gw));
}

// Word 1 selects the request and word 3 carries the level. Level 7 passes, level 8 is refused and
// selector 15 is unknown, yet all three commands are echoed.
TEST_F(Gateway_test, LogLevelCommandReachesTheMonitorOnlyForLevelsUpToSeven) {
  ASSERT_NO_FATAL_FAILURE(boot());
  nw.push(0, Nq_entry{71, 16, 0, 7});
  nw.push(0, Nq_entry{71, 16, 0, 8});
  nw.push(0, Nq_entry{71, 15, 0, 3});
  nw.raise();
  ASSERT_TRUE(nw.wait_out(3));
  ASSERT_EQ(mon.count(0x10), 1u);
  EXPECT_EQ(mon.last(0x10)->in[1], 7u);
  EXPECT_TRUE(logged("beyond the log level config range [8]"));
  EXPECT_TRUE(logged("Invalid configuration request !!!"));
}

// Word 1 of command 67 selects the request: 2 goes to the loader itself, 0 first asks the loader
// with operation 3 and then calls the handler's gate, and 1 is unknown. Words 3 and 4 carry
// address and size.
TEST_F(Gateway_test, ClientApiRequestsReachTheLoaderAndAreEchoedAfterTheyHaveRun) {
  w.reset_loader(false, false, /*hold_handler=*/true);
  ASSERT_NO_FATAL_FAILURE(boot());
  nw.push(0, Nq_entry{67, 2, 1, 0x40000000, 0x100000});
  nw.raise();
  ASSERT_TRUE(nw.wait_out(1));
  ASSERT_EQ(w.loader_calls().size(), 1u);
  EXPECT_EQ(w.loader_calls()[0].op, 2u);
  EXPECT_EQ(w.loader_calls()[0].addr, 0x40000000u);
  EXPECT_EQ(w.loader_calls()[0].size, 0x100000u);

  // The size has a bit above the low 32 on purpose: the handler gets 0x200, while the echo must
  // return the full 64-bit word.
  nw.push(0, Nq_entry{67, 0, 2, 0x40001000, 0x1'0000'0200});
  nw.raise();
  ASSERT_TRUE(w.wait_handler_calls(1));
  auto h = w.handler_calls()[0];
  EXPECT_EQ(h.op, 0u);
  EXPECT_EQ(h.addr, 0x40001000u);
  EXPECT_EQ(h.size, 0x200u);  // the low 32 bits
  EXPECT_EQ(w.loader_calls().back().op, 3u);
  // The handler is still held here, so the pause gives a premature echo time to appear before the
  // ring is checked.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(nw.take_out().empty()) << "echoed before the request had run";
  w.release_handler();
  ASSERT_TRUE(nw.wait_out(2));
  EXPECT_EQ(nw.out()[1], (Nq_entry{67, 0, 2, 0x40001000, 0x1'0000'0200}));

  nw.push(0, Nq_entry{67, 1, 3});
  nw.raise();
  ASSERT_TRUE(nw.wait_out(3));
  // Still the two calls from before, operations 2 and 3: the unknown request is echoed without
  // reaching the loader.
  EXPECT_EQ(w.loader_calls().size(), 2u);
  EXPECT_TRUE(logged("Unknown NQ command (1)"));
}

TEST_F(Gateway_test, EveryClientRequestGivesItsCapabilitySlotBack) {
  // Few slots: a request that kept its slot would soon find none left.
  ASSERT_NO_FATAL_FAILURE(boot(1, {.env = {"L4HOST_CAP_SLOTS=48"}}));
  // More than twice the 48 slots, so even a leak on every second request would use them up.
  constexpr size_t kRequests = 100;
  for (size_t i = 0; i < kRequests; ++i) {
    nw.push(0, Nq_entry{67, 0, i, 0x40001000, 0x200});
    nw.raise();
    // One request at a time: the next is pushed only after the echo, so the command ring cannot
    // fill up and a failure names the request that caused it.
    ASSERT_TRUE(nw.wait_out(i + 1)) << "request " << i;
  }
  EXPECT_EQ(w.handler_calls().size(), kRequests);
  EXPECT_FALSE(logged("fail to allocate zor_service_cap"));
}

// The loader either refuses the query or answers without a capability. Both must still give an
// echo, with no call to a handler, and each leaves its own error number in the log.
TEST_F(Gateway_test, ClientRequestWithoutAHandlerFromTheLoaderRunsNothing) {
  struct Case {
    bool refuse, no_cap;
  } cases[] = {{true, false}, {false, true}};
  ASSERT_NO_FATAL_FAILURE(boot());
  size_t echoes = 0;
  for (const Case &c : cases) {
    // Also empties the call records, which is why one loader call is expected in each round and
    // not a growing number.
    w.reset_loader(c.refuse, c.no_cap);
    nw.push(0, Nq_entry{67, 0, 9, 0x40001000, 0x200});
    nw.raise();
    ASSERT_TRUE(nw.wait_out(++echoes));
    EXPECT_EQ(w.loader_calls().size(), 1u);
    EXPECT_TRUE(w.handler_calls().empty());
  }
  EXPECT_TRUE(logged("fail to query capability from zor_loader (-22)"));
  EXPECT_TRUE(logged("fail to query capability from zor_loader (-2)"));
}

// Of four commands only the two naming 200 reach the tester service. Command 64 passes on word 3
// whole and the low 32 bits of word 4, so 0xaaaabbbbccccdddd arrives as 0xccccdddd; command 69
// arrives as operation 2 with zeros.
TEST_F(Gateway_test, NotifyAndSignalReachTheNamedServiceOnly) {
  ASSERT_NO_FATAL_FAILURE(boot());
  nw.push(0, Nq_entry{64, 200, 1, 0x1122334455667788, 0xaaaabbbbccccdddd});
  nw.push(0, Nq_entry{69, 200, 2});
  nw.push(0, Nq_entry{64, 103, 3});
  nw.push(0, Nq_entry{69, 160, 4});  // no such capability
  nw.raise();
  ASSERT_TRUE(nw.wait_out(4));
  auto t = w.tester_calls();
  ASSERT_EQ(t.size(), 2u);
  std::multiset<std::array<uint64_t, 3>> got(t.begin(), t.end());
  EXPECT_EQ(got, (std::multiset<std::array<uint64_t, 3>>{{1, 0x1122334455667788, 0xccccdddd}, {2, 0, 0}}));
}

TEST_F(Gateway_test, FileServiceHandsOutTheBufferAndWaitsForTheAgent) {
  ASSERT_NO_FATAL_FAILURE(boot());
  // Before the agent has announced its buffer with command 65 there is nothing to hand out, hence
  // -19.
  EXPECT_EQ(call_service("qvgate_vfs", 69, {0}).label, -19);

  nw.push(0, Nq_entry{65, 8, 1, 0x50000000, 0x2000});
  nw.raise();
  ASSERT_TRUE(nw.wait_out(1));
  auto sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
  ASSERT_TRUE(sem.is_valid());
  // The slot must be allocated before the call, as the semaphore is received into it.
  Call_result r = call_service("qvgate_vfs", 69, {0}, sem.cap());
  ASSERT_EQ(r.label, 0);
  EXPECT_EQ(r.mr[0], 0x50000000u);
  EXPECT_EQ(uint32_t(r.mr[1]), 0x2000u);
  ASSERT_EQ(r.items, 1u);
  // The one semaphore, raised once: it works as a lock.
  EXPECT_EQ(l4_error(sem->down(watchdog())), 0);
  // A zero timeout turns the second down into a probe: it must fail, because the count of one is
  // already taken. The up that follows releases the lock again.
  EXPECT_NE(l4_error(sem->down(L4_IPC_RECV_TIMEOUT_0)), 0);
  EXPECT_EQ(l4_error(sem->up()), 0);

  // A request: posted to the agent, answered through the synchronous ring.
  auto req = std::async(std::launch::async, [] { return call_service("qvgate_vfs", 69, {1}).label; });
  ASSERT_TRUE(nw.wait_out(2));
  Nq_entry posted = nw.out()[1];
  EXPECT_EQ(posted.w0, 68u);
  EXPECT_EQ(posted.w1, 8u);
  EXPECT_EQ(req.wait_for(150ms), std::future_status::timeout);
  nw.push(2, Nq_entry{68, 9});  // another sub-type changes nothing
  nw.raise();
  EXPECT_EQ(req.wait_for(150ms), std::future_status::timeout);
  nw.push(2, Nq_entry{68, 8});
  nw.raise();
  ASSERT_EQ(req.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(req.get(), 0);

  EXPECT_EQ(call_service("qvgate_vfs", 70, {0}).label, -39);
  EXPECT_EQ(call_service("qvgate_vfs", 69, {}).label, -1001);
  EXPECT_EQ(call_service("qvgate_vfs", 69, {2}).label, -38);
}

TEST_F(Gateway_test, TimeServiceAnswersWhatTheAgentSent) {
  ASSERT_NO_FATAL_FAILURE(boot());
  // The posted word 3 is the inverse of the caller's operation: 0 posts 1, and 1 posts 0.
  struct Case {
    uint64_t op, w3;
  } cases[] = {{0, 1}, {1, 0}};
  size_t n = 0;
  for (const Case &c : cases) {
    auto req = std::async(std::launch::async, [&] { return call_service("qvgate_reetime", 70, {c.op}); });
    ASSERT_TRUE(nw.wait_out(++n));
    Nq_entry posted = nw.out().back();
    EXPECT_EQ(posted.w0, 68u);
    EXPECT_EQ(posted.w1, 7u);
    EXPECT_EQ(posted.w3, c.w3);
    // Words 4 and 5 are the answer. The first is returned as it is, the second divided by 1000
    // without the rest, so 345678 comes back as 345.
    nw.push(2, Nq_entry{68, 7, 0, 0, 12, 345678});
    nw.raise();
    ASSERT_EQ(req.wait_for(10s), std::future_status::ready);
    Call_result r = req.get();
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(r.mr[0], 12u);
    EXPECT_EQ(r.mr[1], 345u);
  }
  // The two services' tokens differ and are no secure-world addresses.
  auto file = std::async(std::launch::async, [] { return call_service("qvgate_vfs", 69, {1}).label; });
  ASSERT_TRUE(nw.wait_out(++n));
  EXPECT_NE(nw.out().back().w2, nw.out().front().w2);
  EXPECT_LT(nw.out().back().w2, 0x1000u);
  nw.push(2, Nq_entry{68, 8});
  nw.raise();
  ASSERT_EQ(file.wait_for(10s), std::future_status::ready);
}

// Three calls with code 69 succeed, but each of the two monitor identifiers may appear only once
// among them. Code 70 and an empty message both give -38.
TEST_F(Gateway_test, MessageAndInterruptStateServicesIssueTheirMonitorCalls) {
  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_EQ(call_service("qvgate_msg", 0, {69, 1}).label, 0);
  EXPECT_EQ(call_service("qvgate_msg", 0, {69}).label, 0);
  Call_result none = call_service("qvgate_msg", 0, {69, 2});
  EXPECT_EQ(none.label, 0);
  EXPECT_EQ(none.words, 0u);
  EXPECT_EQ(call_service("qvgate_msg", 0, {70}).label, -38);
  EXPECT_EQ(call_service("qvgate_msg", 0, {}).label, -38);
  EXPECT_EQ(mon.count(0xB2000003), 1u);
  EXPECT_EQ(mon.count(0xB2000004), 1u);

  // Bytes: data length 9, no capabilities, operation, u32 interrupt at 3, u32 argument at 7.
  auto irq_msg = [](uint64_t op, uint32_t irq, uint32_t arg) {
    // The fields are not aligned to words, so the argument is split: its low byte ends the first
    // word and the rest starts the second. Operation 1, interrupt 40 and argument 0x107 give
    // 0x0700000028010009 and 1.
    return std::vector<uint64_t>{9 | op << 16 | uint64_t(irq) << 24 | uint64_t(arg & 0xff) << 56, arg >> 8};
  };
  Call_result r = call_service("qvgate_irq_state", 0, irq_msg(1, 40, 0x107));
  EXPECT_EQ(r.label, 0);
  EXPECT_EQ(r.words, 1u);
  EXPECT_EQ(r.mr[0] & 0xff, 4u);
  ASSERT_EQ(mon.count(0xB200000D), 1u);
  EXPECT_EQ(mon.last(0xB200000D)->in[1], 40u);
  EXPECT_EQ(mon.last(0xB200000D)->in[2], 0x107u);
  EXPECT_EQ(call_service("qvgate_irq_state", 0, irq_msg(6, 40, 0)).label, -38);
  // The sum covers both identifiers, so it stays at 1 only if the refused operation 6 issued
  // neither.
  EXPECT_EQ(mon.count(0xB200000D) + mon.count(0xB200000E), 1u);
}

TEST_F(Gateway_test, AfterBothStagesReportsAreAnsweredButNotForwarded) {
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_NO_FATAL_FAILURE(start_core_tee());
  // In the core-services stage a non-zero status with code 65 ends the start-up; here it must be
  // answered with 0 and cause no failure call.
  EXPECT_EQ(report(65, 3), 0);
  EXPECT_EQ(report(68), 0);
  EXPECT_TRUE(logged("after the start-up has ended: dropped"));
  // A second command 66 comes back at once.
  nw.push(0, Nq_entry{66, 0, 0x67});
  nw.raise();
  // Two in all, because start_core_tee() already brought the echo of the first command 66, which
  // is entry 0.
  ASSERT_TRUE(nw.wait_out(2));
  EXPECT_EQ(nw.out()[1].w2, 0x67u);
  EXPECT_EQ(mon.count(0x3300000A), 0u);
}

}  // namespace
}  // namespace qvgate_ct
