// Semaphores, IRQs and the ICU, the SMC proxy, the KIP, boot information
// and thread connections.
#include "fixture.h"

#include <sys/mman.h>

#include <l4/re/env.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>

namespace host::test {
namespace {

using Objects_test = Machine_test;

// Invokes kernel objects as a task would, by filling message registers and sending to a
// capability, then checks the answers against what the Machine object shows from outside. Ups and
// triggers are plain sends with zero time-outs, while downs, attaches and binds are calls whose
// result comes back in the reply label. Counts, latched interrupts and bindings live in the
// machine between steps, so the order of steps within a test matters. Objects come either from the
// Machine, named in the task's capability list from kFirst on, or from the task's own factory,
// placed in a slot the test picks.
long sem_up(Raw_thread &t, l4_cap_idx_t sem) {
  t.mr[0] = 0;
  return t.result(t.send(sem, l4_msgtag(L4_PROTO_IRQ, 1, 0, 0), L4_IPC_BOTH_TIMEOUT_0));
}
// Returns 0 once a unit was taken. A down on a count of zero waits in the receive phase, so the
// receive half of `to` limits it, and expiry is reported as -(L4_EIPC_LO + L4_IPC_RETIMEOUT).
long sem_down(Raw_thread &t, l4_cap_idx_t sem, l4_timeout_t to) {
  t.mr[0] = 0;
  return t.result(t.call(sem, l4_msgtag(L4_PROTO_SEMAPHORE, 1, 0, 0), to));
}

TEST_F(Objects_test, SemaphoreCountsAndTimesOut) {
  Obj_ref sem = m.create_semaphore();
  Task_ref t = local({Named_obj{"sem", sem}});
  Raw_thread a = attach(t);
  EXPECT_EQ(sem_down(a, kFirst, L4_IPC_RECV_TIMEOUT_0), -(L4_EIPC_LO + long(L4_IPC_RETIMEOUT)))
      << "starts at 0";
  EXPECT_EQ(sem_up(a, kFirst), 0);
  EXPECT_EQ(sem_up(a, kFirst), 0);
  EXPECT_EQ(sem_down(a, kFirst, L4_IPC_RECV_TIMEOUT_0), 0);
  EXPECT_EQ(sem_down(a, kFirst, L4_IPC_RECV_TIMEOUT_0), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sem_down(a, kFirst, l4_timeout(0, l4_timeout_rel_us(20'000))),
            -(L4_EIPC_LO + long(L4_IPC_RETIMEOUT)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 19ms);
}

TEST_F(Objects_test, SemaphoreWakesDownersInArrivalOrder) {
  Obj_ref sem = m.create_semaphore();
  Task_ref t = local({Named_obj{"sem", sem}});
  // The ups need a third thread because a and b are each stuck in a call, and a connection carries
  // one call at a time.
  Raw_thread a = attach(t), b = attach(t), up = attach(t);
  auto first = bg([&] { return sem_down(a, kFirst, L4_IPC_NEVER); });
  // This check also fixes the order: the second down starts only after the first has had time to
  // queue. Without it, b could arrive first.
  EXPECT_TRUE(still_blocked(first));
  auto second = bg([&] { return sem_down(b, kFirst, L4_IPC_NEVER); });
  EXPECT_TRUE(still_blocked(second));
  EXPECT_EQ(sem_up(up, kFirst), 0);
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get(), 0);
  // One up frees one waiter; the second stays blocked until the next up.
  EXPECT_TRUE(still_blocked(second));
  EXPECT_EQ(sem_up(up, kFirst), 0);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(), 0);
}

// The message has two plain words and one item, so the thread capability sits at mr[2] and mr[3],
// right behind the words. The label is later delivered unchanged, without the rights bits a gate
// adds: 0x55 arrives as 0x55.
long irq_attach(Raw_thread &t, l4_cap_idx_t irq, uint64_t label, l4_cap_idx_t thread) {
  t.mr[0] = L4_IRQ_SENDER_OP_ATTACH;
  t.mr[1] = label;
  t.put_cap(2, thread);
  return t.result(t.call(irq, l4_msgtag(L4_PROTO_IRQ_SENDER, 2, 1, 0)));
}
// A result of 0 means that the IRQ took the trigger, not that a thread has received it; with no
// waiter the trigger is latched.
long irq_trigger(Raw_thread &t, l4_cap_idx_t irq) {
  t.mr[0] = L4_IRQ_OP_TRIGGER;
  return t.result(t.send(irq, l4_msgtag(L4_PROTO_IRQ, 1, 0, 0), L4_IPC_BOTH_TIMEOUT_0));
}

TEST_F(Objects_test, IrqIsLatchedOnceAndDeliveredAtTheNextWait) {
  Task_ref t = local();
  Raw_thread a = attach(t), w = attach(t);
  const l4_cap_idx_t irq = slot_cap(40);
  ASSERT_EQ(factory(a, L4_PROTO_IRQ_SENDER, irq), 0);
  ASSERT_EQ(irq_attach(a, irq, 0x55, w.cap()), 0);
  EXPECT_EQ(irq_trigger(a, irq), 0);
  EXPECT_EQ(irq_trigger(a, irq), 0);
  // A zero time-out is enough, since the interrupt is already pending when the wait starts. The
  // second zero wait finds nothing because the two triggers became one.
  l4_msgtag_t got = w.wait(L4_IPC_RECV_TIMEOUT_0);
  ASSERT_FALSE(got.has_error()) << w.error;
  EXPECT_EQ(w.label, 0x55u);
  EXPECT_EQ(got.words(), 0u);
  EXPECT_TRUE(w.wait(L4_IPC_RECV_TIMEOUT_0).has_error()) << "triggers while latched merge";
  // A trigger while the thread waits on the IRQ is delivered at once.
  auto waiting = bg([&] { return w.receive(irq); });
  EXPECT_TRUE(still_blocked(waiting));
  EXPECT_EQ(irq_trigger(a, irq), 0);
  ASSERT_TRUE(ready(waiting));
  EXPECT_FALSE(waiting.get().has_error());
  EXPECT_EQ(w.label, 0x55u);
}

TEST_F(Objects_test, IcuLineRaisesTheBoundIrq) {
  Task_ref t = local({Named_obj{"icu", m.icu()}});
  Raw_thread a = attach(t), w = attach(t);
  const l4_cap_idx_t irq = slot_cap(40);
  ASSERT_EQ(factory(a, L4_PROTO_IRQ_SENDER, irq), 0);
  ASSERT_EQ(irq_attach(a, irq, 0x99, w.cap()), 0);
  a.mr[0] = L4_ICU_OP_BIND;
  a.mr[1] = 42;
  a.put_cap(2, irq);
  ASSERT_EQ(a.result(a.call(kFirst, l4_msgtag(L4_PROTO_ICU, 2, 1, 0))), 0);
  auto waiting = bg([&] { return w.wait(); });
  EXPECT_TRUE(still_blocked(waiting));
  m.raise_irq_line(42);
  ASSERT_TRUE(ready(waiting));
  EXPECT_FALSE(waiting.get().has_error());
  EXPECT_EQ(w.label, 0x99u);
  m.raise_irq_line(7);
  EXPECT_EQ(m.dropped_irq_raises(7), 1u) << "a line without an IRQ counts and drops";
  EXPECT_TRUE(w.wait(L4_IPC_RECV_TIMEOUT_0).has_error());
}

TEST_F(Objects_test, SmcGoesToTheStandInThenToTheHandlerAndIsLogged) {
  Task_ref t = local({Named_obj{"arm_smc", m.smc()}});
  Raw_thread a = attach(t);
  auto smc = [&](uint64_t fid) {
    for (unsigned i = 0; i < 8; ++i)
      a.mr[i] = i ? i : fid;
    l4_msgtag_t r = a.call(kFirst, l4_msgtag(L4_PROTO_SMCCC, 8, 0, 0));
    EXPECT_FALSE(r.has_error());
    EXPECT_EQ(r.words(), 4u);
    return a.mr[0];
  };
  EXPECT_EQ(smc(0xB2000001), 0xFFFFFFFFu);
  m.set_smc_handler([](const uint64_t in[8], uint64_t out[4]) {
    out[0] = in[0] + 1;
    out[1] = in[7];
    out[2] = out[3] = 0;
  });
  EXPECT_EQ(smc(0xB2000002), 0xB2000003u);
  EXPECT_EQ(a.mr[1], 7u);
  auto log = m.smc_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].in[0], 0xB2000001u);
  EXPECT_EQ(log[1].out[0], 0xB2000003u);
  EXPECT_EQ(log[1].in[3], 3u);
}

TEST(Smc_table, StandInAnswersFromTheConfiguredTable) {
  Machine_config c = quiet_config();
  // The table has to be in the configuration before the machine is built, which is why this test
  // does not use the fixture's machine.
  c.smc_table.push_back({0xB200000F, {0, 1, 2, 3}});
  Machine m(c);
  Task_spec spec;
  spec.caps = {Named_obj{"arm_smc", m.smc()}};
  Task_ref t = m.create_local_task(spec);
  auto lt = m.attach_current_thread(t);
  ASSERT_TRUE(lt);
  Raw_thread a(lt->fd, lt->cap);
  a.mr[0] = 0xB200000F;
  ASSERT_FALSE(a.call(kFirst, l4_msgtag(L4_PROTO_SMCCC, 8, 0, 0)).has_error());
  // The result 0 replaces the function id in the same register, so a reply that was not copied
  // back could not pass for a match.
  EXPECT_EQ(a.mr[0], 0u);
  EXPECT_EQ(a.mr[3], 3u);
}

TEST_F(Objects_test, HelloGivesBootInformationRamAndKip) {
  Obj_ref g = m.create_gate();
  Task_spec spec;
  // The second name fills all 16 bytes of an entry and leaves no room for a terminator. That is
  // why the names are compared below with an explicit length.
  spec.caps = {Named_obj{"one", g}, Named_obj{"sixteen_chars_xx", g}};
  spec.tag = "hello";
  Task_ref t = m.create_local_task(spec);
  Raw_thread a = attach(t);
  m.set_platform_flags(0x5a);
  l4_msgtag_t r = a.sys(host_wire::Sys_op::hello, 0, 0, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(r.has_error());
  // Descriptor 0 is the RAM and descriptor 1 the KIP page, as the checks at the end of this test
  // use them.
  ASSERT_EQ(a.fds.size(), 2u);
  host_wire::Boot_header bh;
  ASSERT_GE(a.payload.size(), sizeof bh);
  std::memcpy(&bh, a.payload.data(), sizeof bh);
  EXPECT_EQ(bh.magic, host_wire::kMagic);
  EXPECT_EQ(bh.argc, 1u);
  // Two named capabilities plus a closing entry with an invalid index and all flag bits set. The
  // first free slot in std_caps[8] moves up by the two named ones only.
  EXPECT_EQ(bh.n_caps, 3u);
  EXPECT_EQ(bh.std_caps[4], L4_BASE_THREAD_CAP);
  EXPECT_EQ(bh.std_caps[8], L4_BASE_FIRST_FREE_SLOT + 2);
  EXPECT_EQ(bh.clock_scale_ppm, m.kernel().clock_scale_ppm());
  // The capability entries start at the next multiple of 8 behind the header and its strings.
  // "hello" with its terminator takes 6 bytes, so 2 bytes of padding follow if the header itself
  // ends on such a multiple.
  size_t off = (sizeof bh + std::strlen("hello") + 1 + 7) & ~size_t(7);
  ASSERT_EQ(a.payload.size(), off + 3 * sizeof(l4re_env_cap_entry_t));
  l4re_env_cap_entry_t e[3];
  std::memcpy(e, a.payload.data() + off, sizeof e);
  EXPECT_EQ(e[0].cap, kFirst);
  EXPECT_EQ(std::string(e[0].name, 3), "one");
  EXPECT_EQ(std::string(e[1].name, 16), "sixteen_chars_xx");
  EXPECT_EQ(e[2].cap, L4_INVALID_CAP);
  EXPECT_EQ(e[2].flags, ~0UL);

  // The KIP: clock, its base and scale, the platform flags; never writable.
  void *p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, a.fds[1], 0);
  ASSERT_NE(p, MAP_FAILED);
  // Volatile, because the clock advances in the shared page while this test reads it. The offsets
  // are in bytes, hence the division by 8.
  auto *kip = static_cast<volatile uint64_t *>(p);
  EXPECT_EQ(kip[L4_KIP_OFFSET_PLATFORM_FLAGS / 8], 0x5au);
  EXPECT_EQ(kip[L4_KIP_OFFSET_CLOCK_SCALE_PPM / 8], m.kernel().clock_scale_ppm());
  uint64_t c1 = kip[L4_KIP_OFFSET_CLOCK / 8];
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(kip[L4_KIP_OFFSET_CLOCK / 8], c1);
  munmap(p, 4096);
  // Asking for a writable shared mapping must fail: the descriptor itself does not allow it,
  // whatever the task requests.
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, a.fds[1], 0), MAP_FAILED);
  struct stat st {};
  ASSERT_EQ(fstat(a.fds[0], &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), m.kernel().ram_size());
}

TEST_F(Objects_test, ThreadConnectGivesAWorkingConnection) {
  Task_ref t = local();
  Raw_thread a = attach(t);
  const l4_cap_idx_t th = slot_cap(40);
  ASSERT_EQ(factory(a, L4_PROTO_THREAD, th), 0);
  l4_msgtag_t r = a.sys(host_wire::Sys_op::thread_connect, 0, th, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(r.has_error());
  EXPECT_EQ(r.label(), 0);
  ASSERT_EQ(a.fds.size(), 1u);
  Raw_thread b(a.fds[0], th);
  // b now owns the descriptor. Leaving it in a.fds would close it a second time when a goes away,
  // and would spoil the emptiness check at the end.
  a.fds.clear();
  auto sent = bg([&] { return a.send(th, l4_msgtag(3, 0, 0, 0)); });
  EXPECT_EQ(b.wait().label(), 3);
  ASSERT_TRUE(ready(sent));
  // A second connection for the same thread is refused.
  r = a.sys(host_wire::Sys_op::thread_connect, 0, th, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  // The refusal is a normal reply with a negative label, not an IPC error, and it brings no
  // descriptor.
  EXPECT_EQ(r.label(), -L4_EBUSY);
  EXPECT_TRUE(a.fds.empty());
}

TEST_F(Objects_test, TimerCounterRunsInKernelMicroseconds) {
  Task_ref t = local();
  Raw_thread a = attach(t);
  a.mr[0] = L4_TASK_OP_TIMER_COUNTER;
  l4_msgtag_t r = a.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 1, 0, 0));
  ASSERT_FALSE(r.has_error());
  EXPECT_EQ(r.words(), 3u);
  EXPECT_EQ(a.mr[2], 1'000'000u);
  uint64_t c1 = a.mr[1];
  // The counter was read before the machine's clock, so it can be equal or smaller but not larger.
  // Its rate in mr[2] is 1,000,000 per second, one tick per microsecond.
  EXPECT_LE(c1, m.kernel().clock_us());
  a.mr[0] = L4_TASK_OP_VIRT_TO_PHYS;
  a.mr[1] = 0x1000;
  EXPECT_EQ(a.result(a.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 2, 0, 0))), -L4_EINVAL);
  // The failing reply still carries words: mr[1] held 0x1000 before the call and is overwritten
  // with 0.
  EXPECT_EQ(a.mr[1], 0u);
}

TEST_F(Objects_test, KilledLocalTaskLeavesNothingBehind) {
  auto before = m.kernel().stats();
  {
    // The inner scope ends before the counters are read again, so the threads' connections are
    // closed by then.
    Obj_ref g = m.create_gate();
    Task_ref t = local({server_gate(g)});
    Raw_thread a = attach(t), b = attach(t);
    ASSERT_EQ(factory(a, L4_PROTO_SEMAPHORE, slot_cap(40)), 0);
    ASSERT_EQ(factory(a, 0, slot_cap(41)), 0);
    ASSERT_EQ(bind(a, kFirst, 0), 0);
    auto blocked = bg([&] { return b.wait(); });
    m.kill(t);
    ASSERT_TRUE(ready(blocked));
    // Accepts a failed send (+1) as well as a closed receive (+2), since the kill may come before
    // or after b's request. A plain watchdog expiry is kWatchdogError itself and does not pass.
    EXPECT_GE(b.error, host::test::kWatchdogError + 1) << "the connection is closed";
    auto e = m.wait_exit(t, 1s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->how, Task_exit::How::killed);
    // Gives up the test's own hold on the gate, so that the gate count can return to its earlier
    // value.
    m.release(g);
  }
  auto after = m.kernel().stats();
  EXPECT_EQ(after.tasks, before.tasks);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.gates, before.gates);
  EXPECT_EQ(after.semaphores, before.semaphores);
  EXPECT_EQ(after.connections, before.connections);
}

}  // namespace
}  // namespace host::test
