#include "ree_driver/driver_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <host_sched/forced_spin.h>
#include <host_sched/spin.h>

#include "driver_fixture.h"
#include "ree_driver/teec_backend.h"
#include "tee_client_api.h"

namespace ree_driver::testing {
namespace {

using std::chrono::milliseconds;

// Reads one 64-bit word of a ring header atomically, because the secure side's threads read the
// same memory while the test runs. Word 1, at byte 8, is where the secure side looks for the
// capacity.
uint64_t header_word(const Region &r, unsigned word) {
  return std::atomic_ref<uint64_t>(reinterpret_cast<uint64_t *>(r.base)[word]).load();
}

Result<Tee_outcome> open_test_session(Tee_driver_core &d) {
  return d.open_session(test_ta(), Login{}, {});
}

Result<Tee_outcome> add(Tee_driver_core &d, uint32_t session, uint32_t a, uint32_t b, Tee_param (&p)[2]) {
  p[0] = {Param_type::value_in, a, b};
  p[1] = {Param_type::value_out};
  return d.invoke(session, kTaAdd, p);
}

TEST(NwDriverCore, StartUpReadsVersionFormatsRingsAndSendsTheHandshakeOnce) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  EXPECT_TRUE(h.driver->running());
  EXPECT_EQ(h.driver->version(), kVersionText);

  for (const Region &r : h.layout.rings) {
    EXPECT_EQ(header_word(r, 1), (r.size - 64) / 64);
    EXPECT_EQ(header_word(r, 0), 0u);  // the version record's first bytes are gone
  }
  const auto cmds = h.secure->commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].code, 65u);
  EXPECT_EQ(cmds[0].sub, 8u);
  EXPECT_EQ(cmds[0].arg1, Fake_memory::kReePhys);
  EXPECT_EQ(cmds[0].arg2, 8192u);
  EXPECT_EQ(cmds[1].code, 67u);
  EXPECT_EQ(cmds[1].sub, 2u);
  EXPECT_EQ(cmds[1].arg1, Fake_memory::kPoolPhys);
  EXPECT_EQ(cmds[1].arg2, h.mem.pool_size);
  EXPECT_EQ(cmds[2].code, 66u);
  std::set<uint64_t> tokens;
  for (const auto &e : cmds)
    tokens.insert(e.token);
  EXPECT_EQ(tokens.size(), 3u);

  EXPECT_EQ(h.driver->start(), Status::already_started);
  EXPECT_EQ(h.secure->commands().size(), 3u);  // the pool is registered once only
  ASSERT_TRUE(h.secure->registered_pool().has_value());
  EXPECT_EQ(h.secure->registered_pool()->first, Fake_memory::kPoolPhys);
}

TEST(NwDriverCore, StartBeforeTheVersionRecordCanBeRetried) {
  Harness_options o;
  o.write_version = false;
  Harness h(o);
  // Without the version record start gives up before it sends anything and leaves the driver
  // merely not started. That is what lets the second start below succeed, in contrast to the final
  // failure after a core-stage timeout.
  EXPECT_EQ(h.driver->start(), Status::version_not_ready);
  EXPECT_EQ(h.driver->invoke(1, 1, {}).status(), Status::not_started);
  EXPECT_TRUE(h.secure->commands().empty());
  h.secure->write_version("v");
  EXPECT_EQ(h.driver->start(), Status::ok);
  EXPECT_EQ(h.driver->version(), "v");
}

TEST(NwDriverCore, StartWaitsForTheCoreStageAndServesAgentRequestsMeanwhile) {
  Harness_options o;
  // Holds back the echo of the core-stage command for 300 ms, which opens a window in which start
  // is still waiting and an agent request can arrive.
  o.secure.core_stage_delay = milliseconds(300);
  Harness h(o);
  std::optional<nq::Entry> answer;
  std::thread secure_request([&] {
    // Once the driver has sent 66, the secure side asks for the time.
    ASSERT_TRUE(Harness::eventually([&] { return h.secure->commands().size() == 3; }));
    answer = h.secure->request(nq::kAgentTime, nq::kTimeUptime, milliseconds(5000));
  });
  EXPECT_EQ(h.driver->start(), Status::ok);
  secure_request.join();
  ASSERT_TRUE(answer.has_value());
  // 12 is the seconds value preset in Recording_agent::answer, so the reply came from the agent
  // and not from the host clock.
  EXPECT_EQ(answer->arg2, 12u);
}

TEST(NwDriverCore, CoreStageWithoutEchoFailsTheDriverForGood) {
  Harness_options o;
  o.secure.echo_core_stage = false;
  // With the echo switched off this timeout always runs out in full, so it is cut from the harness
  // default of 10 s.
  o.core_stage_timeout = milliseconds(100);
  Harness h(o);
  EXPECT_EQ(h.driver->start(), Status::timeout);
  EXPECT_FALSE(h.driver->running());
  // A core-stage timeout is final: another start and any later command report failed, and neither
  // is tried again.
  EXPECT_EQ(h.driver->start(), Status::failed);
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop}).status(), Status::failed);
}

TEST(NwDriverCore, CommandsAreEchoedWithOwnTokensAndSomeAreRefused) {
  Harness h;
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop}).status(), Status::not_started);
  ASSERT_EQ(h.driver->start(), Status::ok);
  // The third field is the token. Both commands pass 777 and the driver puts its own in place, so
  // callers can't collide; the other fields come back as sent, such as arg3, the sixth field, with
  // 4.
  auto a = h.driver->command(nq::Entry{nq::kNop, 1, 777, 2, 3, 4, 0, 0});
  auto b = h.driver->command(nq::Entry{nq::kLogLevel, nq::kLogLevelSub, 777, 3, 0, 0, 0, 0});
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->token, 777u);
  EXPECT_NE(a->token, b->token);
  EXPECT_EQ(a->arg3, 4u);
  EXPECT_EQ(b->code, nq::kLogLevel);

  EXPECT_EQ(h.driver->command(nq::Entry{nq::kAgentRequest, 8}).status(), Status::bad_argument);
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kClientApi, 2, 0, 0x1000, 64}).status(), Status::bad_argument);
  // Three start-up commands and the two accepted above make five, so the two refused ones never
  // reached the command ring.
  EXPECT_EQ(h.secure->commands().size(), 5u);
}

TEST(NwDriverCore, SessionRoundTripThroughTheStandIn) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  Login login;
  login.method = 4;
  // Marks the first and the last octet, since the identity travels as two 8-byte parameter words
  // and the secure side joins them again.
  login.client.octets[0] = 0xab;
  login.client.octets[15] = 0xcd;
  auto open = h.driver->open_session(test_ta(), login, {});
  ASSERT_TRUE(open.ok());
  // Two separate questions: ok() says that the message made the round trip, while ret is what the
  // secure side decided. A rejected open still has ok() true.
  ASSERT_EQ(open->ret, 0u);
  const auto sessions = h.secure->sessions();
  ASSERT_EQ(sessions.count(open->session), 1u);
  const Fake_session &s = sessions.at(open->session);
  EXPECT_TRUE(std::equal(s.ta.begin(), s.ta.end(), kTaUuidOctets));
  EXPECT_EQ(s.login, 4u);
  EXPECT_EQ(s.client[0], 0xab);
  EXPECT_EQ(s.client[15], 0xcd);

  Tee_param p[2];
  auto r = add(*h.driver, open->session, 40, 2, p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ret, 0u);
  EXPECT_EQ(r->origin, 4u);
  EXPECT_EQ(p[1].a, 42u);
  // 40 is 101000 and 2 is 000010 in binary; they share no bit, so the exclusive or is 42 as well.
  EXPECT_EQ(p[1].b, 40u ^ 2u);

  char text[] = "stressed";
  Tee_param m[1];
  m[0].type = Param_type::mem_inout;
  m[0].buffer = text;
  // Eight characters without the terminating zero, which must stay in last place for the string
  // comparison below.
  m[0].size = 8;
  ASSERT_TRUE(h.driver->invoke(open->session, kTaReverse, m).ok());
  EXPECT_STREQ(text, "desserts");

  auto close = h.driver->close_session(open->session);
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->ret, 0u);
  EXPECT_TRUE(h.secure->sessions().empty());
  // Every call has to hand back the pool blocks it took, so after the close none may be left in
  // use.
  EXPECT_EQ(h.driver->pool().blocks_in_use(), 0u);
}

TEST(NwDriverCore, SecureSideResultsAndRefusalsReachTheCaller) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  Tee_uuid other = test_ta();
  // One changed octet is enough to miss the only UUID the secure side knows; it answers
  // item-not-found with its own origin, 3, and session 0.
  other.octets[0] ^= 0xff;
  auto missing = h.driver->open_session(other, Login{}, {});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->ret, 0xFFFF0008u);
  EXPECT_EQ(missing->origin, 3u);
  EXPECT_EQ(missing->session, 0u);

  Login bad_login;
  // Method 3 falls in the gap between the accepted ranges 0-2 and 4-6, so the secure side answers
  // bad parameters.
  bad_login.method = 3;
  auto refused_login = h.driver->open_session(test_ta(), bad_login, {});
  ASSERT_TRUE(refused_login.ok());
  EXPECT_EQ(refused_login->ret, 0xFFFF0006u);

  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  Tee_param none[1];
  // For kTaRefuse the secure side echoes the command but leaves the record untouched, which the
  // driver reports as refused. For kTaBadOrigin it writes a success with origin 9, which the
  // driver turns down as a bad reply.
  EXPECT_EQ(h.driver->invoke(open->session, kTaRefuse, none).status(), Status::refused);
  EXPECT_EQ(h.driver->invoke(open->session, kTaBadOrigin, none).status(), Status::bad_reply);
  auto unknown = h.driver->invoke(open->session, 99, none);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->ret, 0xFFFF000Au);
  EXPECT_EQ(unknown->origin, 4u);

  // A short output buffer: the TA's size comes back, the data does not.
  char small[4] = {'-', '-', '-', '-'};
  Tee_param f[2];
  f[0].type = Param_type::mem_out;
  f[0].buffer = small;
  f[0].size = sizeof small;
  // Asks for 10 bytes of 'z' where only 4 fit, so the secure side reports 10 as the size and stops
  // before it writes data.
  f[1] = {Param_type::value_in, 'z', 10};
  auto short_buffer = h.driver->invoke(open->session, kTaFill, f);
  ASSERT_TRUE(short_buffer.ok());
  EXPECT_EQ(short_buffer->ret, 0xFFFF0010u);
  EXPECT_EQ(f[0].size, 10u);
  EXPECT_EQ(std::memcmp(small, "----", 4), 0);
}

TEST(NwDriverCore, ManyThreadsIssueConcurrentlyAndAllComplete) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  constexpr int kThreads = 24;
  constexpr int kCalls = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Tee_param p[2];
        Result<Tee_outcome> r = Status::failed;
        if (i % 5 == 0) {  // a slow one now and then, so echoes overtake each other
          p[0] = {Param_type::value_in, 2, static_cast<uint32_t>(t * 1000 + i)};
          p[1] = {Param_type::value_out};
          r = h.driver->invoke(open->session, kTaSleep, p);
          if (!r || r->ret != 0 || p[1].b != static_cast<uint32_t>(t * 1000 + i)) ++wrong;
        } else {
          r = add(*h.driver, open->session, t, i, p);
          if (!r || r->ret != 0 || p[1].a != static_cast<uint32_t>(t + i)) ++wrong;
        }
      }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto st = h.driver->stats();
  EXPECT_EQ(st.in_flight, 0u);
  EXPECT_EQ(st.echoes, st.commands);
  EXPECT_EQ(st.out_ring.overflows, 0u);
  EXPECT_EQ(st.stray_echoes, 0u);
  EXPECT_GT(h.secure->max_concurrent(), 1u);
  EXPECT_EQ(h.driver->pool().blocks_in_use(), 0u);
}

// Callers of a driver whose doorbell comes through doorbell(): spinning
// ones are completed by the doorbell itself, blocked ones by the receiver
// it wakes; threads that ring at random moments as well (a doorbell while
// another thread reads makes that one read again). Spinning off, so every
// caller blocks, and spinning for longer than any wait.
TEST(NwDriverCore, ADoorbellReadsTheOutRingOnTheRingersThread) {
  host::sched::Forced_spin spin;
  for (const uint32_t spin_us : {0u, host::sched::kMaxSpinUs}) {
    spin.set_limit_us(spin_us);
    Harness_options o;
    o.direct_doorbell = true;  // the receiver thread looks by itself only once a second
    Harness h(o);
    EXPECT_FALSE(h.driver->doorbell()) << "before start: nothing to read, nothing happens";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(h.driver->start(), Status::ok);
    auto open = open_test_session(*h.driver);
    ASSERT_TRUE(open.ok());
    std::atomic<bool> done{false};
    std::vector<std::thread> ringers;
    for (int i = 0; i < 3; ++i)
      ringers.emplace_back([&] {
        while (!done) {
          h.ring();
          std::this_thread::yield();
        }
      });
    constexpr int kThreads = 6, kCalls = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
      callers.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          Tee_param p[2];
          auto r = add(*h.driver, open->session, t, i, p);
          if (!r || r->ret != 0 || p[1].a != static_cast<uint32_t>(t + i)) ++wrong;
        }
      });
    for (auto &c : callers)
      c.join();
    done = true;
    for (auto &r : ringers)
      r.join();
    EXPECT_EQ(wrong.load(), 0) << spin_us;
    // Waiting for the receiver's own look would have taken seconds per call.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << spin_us;
    const auto st = h.driver->stats();
    EXPECT_EQ(st.echoes, st.commands) << spin_us;
    EXPECT_EQ(st.stray_echoes, 0u) << spin_us;
    EXPECT_EQ(st.in_flight, 0u) << spin_us;
  }
}

// One blocked caller at a time: the doorbell wakes it itself, never the
// receiver thread (which looks by itself only once a second here).
TEST(NwDriverCore, ADoorbellWakesTheOnlyBlockedCallerItself) {
  host::sched::Forced_spin spin;
  spin.set_limit_us(0);  // every caller blocks
  Harness_options o;
  o.direct_doorbell = true;
  Harness h(o);
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  const uint64_t receiver_wakes = h.receiver_wake.count();
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Tee_param p[2];
    auto r = add(*h.driver, open->session, i, 1, p);
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(r->ret, 0u) << i;
    EXPECT_EQ(p[1].a, static_cast<uint32_t>(i + 1)) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << i;
  }
  EXPECT_EQ(h.receiver_wake.count(), receiver_wakes);
  const auto st = h.driver->stats();
  EXPECT_EQ(st.echoes, st.commands);
  EXPECT_EQ(st.in_flight, 0u);
}

TEST(NwDriverCore, SmallRingsBoundWhatIsInFlight) {
  Harness_options o;
  o.queue_bytes = 3 * (64 + 64 * 8);  // capacity 8: at most 4 in flight
  Harness h(o);
  ASSERT_EQ(h.driver->start(), Status::ok);
  EXPECT_EQ(h.driver->in_flight_limit(), 4u);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Tee_param p[2];
        auto r = add(*h.driver, open->session, t, i, p);
        if (!r || p[1].a != static_cast<uint32_t>(t + i)) ++wrong;
      }
    });
  // The secure side asks for the time while the rings are busy.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(h.secure->request(nq::kAgentTime, 0, milliseconds(5000)).has_value());
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto st = h.driver->stats();
  EXPECT_LE(st.max_in_flight, 4u);
  EXPECT_EQ(st.out_ring.overflows, 0u);
  EXPECT_EQ(st.out_ring.full_windows, 0u);
}

TEST(NwDriverCore, TimedOutRequestKeepsItsPoolMemoryUntilTheLateEcho) {
  Harness_options o;
  // Long enough for the open on a loaded machine; the sleep is far longer.
  o.request_timeout = milliseconds(500);
  Harness h(o);
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  Tee_param p[2];
  // Sleeps 2500 ms against a timeout of 500 ms, so the echo comes about 2 s after the caller has
  // given up, well within the 5 s that eventually allows.
  p[0] = {Param_type::value_in, 2500, 0};
  p[1] = {Param_type::value_out};
  EXPECT_EQ(h.driver->invoke(open->session, kTaSleep, p).status(), Status::timeout);
  EXPECT_GT(h.driver->pool().blocks_in_use(), 0u);  // the secure side still holds the record
  // Giving up doesn't end the request: it counts as in flight until its echo arrives, and only
  // then are its blocks freed.
  EXPECT_EQ(h.driver->stats().in_flight, 1u);
  ASSERT_TRUE(Harness::eventually([&] { return h.driver->stats().late_echoes == 1; }));
  EXPECT_EQ(h.driver->pool().blocks_in_use(), 0u);
  EXPECT_EQ(h.driver->stats().in_flight, 0u);
  EXPECT_EQ(h.driver->stats().timeouts, 1u);
}

TEST(NwDriverCore, MisbehavingEchoesAreCountedAndDoNotDisturbOthers) {
  Harness_options o;
  o.request_timeout = milliseconds(100);
  Harness h(o);
  ASSERT_EQ(h.driver->start(), Status::ok);
  // Installed after start so that the start-up commands are echoed normally. For kNop, arg1 picks
  // the behaviour: 1 is dropped, 2 comes back altered, and everything else is echoed.
  h.secure->set_echo_policy([](const nq::Entry &e) {
    if (e.code == nq::kNop && e.arg1 == 1) return Echo_action::drop;
    if (e.code == nq::kNop && e.arg1 == 2) return Echo_action::corrupt;
    return Echo_action::echo;
  });
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop, 0, 0, 1}).status(), Status::timeout);
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop, 0, 0, 2}).status(), Status::bad_echo);
  h.secure->append_out(nq::Entry{nq::kNop, 0, 0xdead0000, 0, 0, 0, 0, 0});  // nobody's token
  h.secure->poke_out_producer(1u << 30);  // hostile producer index, until the next append
  EXPECT_TRUE(Harness::eventually([&] { return h.driver->stats().out_ring.bad_producer > 0; }));
  // The echo of this command stores the secure side's own index over the poked one, so the ring
  // works again and the driver must not have moved its read position in the meantime.
  EXPECT_TRUE(h.driver->command(nq::Entry{nq::kNop, 0, 0, 3}).ok());
  const auto st = h.driver->stats();
  EXPECT_EQ(st.bad_echoes, 1u);
  EXPECT_EQ(st.stray_echoes, 1u);
  EXPECT_EQ(st.timeouts, 1u);
  EXPECT_EQ(st.in_flight, 1u);  // the dropped echo stays outstanding
  EXPECT_FALSE(h.log_lines().empty());
}

TEST(NwDriverCore, BadEchoOfAMessageQuarantinesItsRecord) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  h.secure->set_echo_policy(
      [](const nq::Entry &e) { return e.code == nq::kClientApi ? Echo_action::corrupt : Echo_action::echo; });
  Tee_param p[2];
  EXPECT_EQ(add(*h.driver, open->session, 1, 2, p).status(), Status::bad_echo);
  EXPECT_GT(h.driver->pool().blocks_in_use(), 0u);
  h.driver->stop();
}

TEST(NwDriverCore, AgentRequestsAreAnsweredOnTheSynchronousRing) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto up = h.secure->request(nq::kAgentTime, nq::kTimeUptime, milliseconds(5000));
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->code, 68u);
  EXPECT_EQ(up->sub, 7u);
  EXPECT_EQ(up->arg2, 12u);
  EXPECT_EQ(up->arg3, 345678u);
  {
    // The driver may ask the agent from another thread, so the preset answer is changed under the
    // agent's mutex.
    std::lock_guard<std::mutex> g(h.agent.mu);
    h.agent.answer = {3, 2'500'000'000};  // nanoseconds beyond a second are carried
  }
  auto wall = h.secure->request(nq::kAgentTime, nq::kTimeWallClock, milliseconds(5000));
  ASSERT_TRUE(wall.has_value());
  // 3 s and 2,500,000,000 ns are normalised to 5 s and 500,000,000 ns.
  EXPECT_EQ(wall->arg2, 5u);
  EXPECT_EQ(wall->arg3, 500'000'000u);
  {
    std::lock_guard<std::mutex> g(h.agent.mu);
    ASSERT_EQ(h.agent.clocks.size(), 2u);
    EXPECT_EQ(h.agent.clocks[0], Ree_clock::uptime);
    EXPECT_EQ(h.agent.clocks[1], Ree_clock::wall_clock);
  }
  auto file = h.secure->request(nq::kAgentFile, 0, milliseconds(5000));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->sub, 8u);
  EXPECT_EQ(h.agent.files.load(), 1);

  // Sub-type 9 is none that the driver serves: it sends no answer, so the wait runs out, and it
  // counts the request as unknown.
  EXPECT_FALSE(h.secure->request(9, 0, milliseconds(100)).has_value());
  EXPECT_EQ(h.driver->stats().unknown_requests, 1u);
  const auto answers = h.secure->sync_answers();
  // Two time answers and one file answer; the unknown request added none.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[0].token, answers[2].token);  // each answer carries its request's token
}

TEST(NwDriverCore, HostTimeIsPlausible) {
  const Ree_time up = host_ree_time(Ree_clock::uptime);
  const Ree_time wall = host_ree_time(Ree_clock::wall_clock);
  EXPECT_LT(up.nanoseconds, 1'000'000'000u);
  // A rough check that seconds count from the Unix epoch and not from boot: 1.6 billion seconds of
  // uptime would be about 50 years.
  EXPECT_GT(wall.seconds, 1'600'000'000u);
}

TEST(NwDriverCore, StopReleasesEveryWaitingCaller) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  h.secure->set_echo_policy([](const nq::Entry &) { return Echo_action::drop; });
  std::vector<std::thread> threads;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (h.driver->command(nq::Entry{nq::kNop}).status() == Status::stopped) ++stopped;
    });
  ASSERT_TRUE(Harness::eventually([&] { return h.driver->stats().in_flight == 4; }));
  const auto t0 = std::chrono::steady_clock::now();
  h.driver->stop();
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop}).status(), Status::stopped);
}

// A caller whose wait spins for longer than its time-out, or than the time
// until stop() or the loss of the secure side, still ends at that moment.
TEST(NwDriverCore, ASpinningCallerEndsAtItsTimeOutAtStopAndAtLoss) {
  const host::sched::Forced_spin spin;
  for (const Status ending : {Status::stopped, Status::secure_side_lost}) {
    Harness h;
    ASSERT_EQ(h.driver->start(), Status::ok);
    h.secure->set_echo_policy(
        [](const nq::Entry &e) { return e.arg1 == 1 ? Echo_action::drop : Echo_action::echo; });
    // Fresh threads: nothing learned, the first wait may spin the whole limit.
    Status timed_out = Status::ok;
    std::thread([&] {
      timed_out = h.driver->command(nq::Entry{nq::kNop, 0, 0, 1}, milliseconds(2)).status();
    }).join();
    EXPECT_EQ(timed_out, Status::timeout);
    Status answered = Status::failed;
    std::thread([&] { answered = h.driver->command(nq::Entry{nq::kNop, 0, 0, 2}).status(); }).join();
    EXPECT_EQ(answered, Status::ok) << "an echo during the spin";
    std::atomic<Status> ended{Status::ok};
    std::thread waiting([&] { ended = h.driver->command(nq::Entry{nq::kNop, 0, 0, 1}).status(); });
    ASSERT_TRUE(Harness::eventually([&] { return h.driver->stats().in_flight == 2; }));
    if (ending == Status::stopped)
      h.driver->stop();
    else
      h.driver->secure_side_lost();
    waiting.join();
    EXPECT_EQ(ended.load(), ending);
  }
}

TEST(NwDriverCore, LossOfTheSecureSideFailsWaitingAndLaterCallersAtOnce) {
  Harness h;
  ASSERT_EQ(h.driver->start(), Status::ok);
  auto open = open_test_session(*h.driver);
  ASSERT_TRUE(open.ok());
  h.secure->set_echo_policy([](const nq::Entry &) { return Echo_action::drop; });
  std::vector<std::thread> threads;
  std::atomic<int> lost{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (h.driver->command(nq::Entry{nq::kNop}).status() == Status::secure_side_lost) ++lost;
    });
  ASSERT_TRUE(Harness::eventually([&] { return h.driver->stats().in_flight == 4; }));
  const auto t0 = std::chrono::steady_clock::now();
  h.driver->secure_side_lost();
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(lost.load(), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(h.driver->lost());
  EXPECT_FALSE(h.driver->running());
  EXPECT_EQ(h.driver->command(nq::Entry{nq::kNop}).status(), Status::secure_side_lost);
  EXPECT_EQ(h.driver->invoke(open->session, kTaSleep, {}).status(), Status::secure_side_lost);
  const Teec_error te = teec_error_of(Status::secure_side_lost);
  EXPECT_EQ(te.result, TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(te.origin, TEEC_ORIGIN_COMMS);
  EXPECT_EQ(h.driver->stats().lost_requests, 4u);
  h.driver->secure_side_lost();  // once is enough
  h.driver->stop();
}

TEST(NwDriverCore, RefusesUnusableMemory) {
  Fake_memory mem;
  Event irq, doorbell;
  Loopback_transport t(irq, doorbell);
  Recording_agent agent;
  Driver_config c;
  c.queue_memory = mem.queue_region();
  // 100 bytes a ring leave 36 after the 64-byte header, less than one entry. The driver is built
  // by hand here because Harness expects a queue memory that can be split.
  c.queue_memory.size = 3 * 100;  // rings too small
  c.pool = mem.pool_region();
  Tee_driver_core d(c, t, agent);
  EXPECT_EQ(d.start(), Status::bad_layout);
}

}  // namespace
}  // namespace ree_driver::testing
