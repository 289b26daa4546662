#include <host_monitor/monitor.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace host {
namespace {

using test::Fake_ram;
using test::fixed_provisioning;
using Words = std::array<uint64_t, 4>;

Words smc_call(Monitor &m, uint64_t fid, uint64_t x1 = 0, uint64_t x2 = 0, uint64_t x3 = 0) {
  const uint64_t in[8] = {fid, x1, x2, x3, 0, 0, 0, 0};
  Words out;
  out.fill(0x5A5A5A5A5A5A5A5A);
  m.call(in, out.data());
  return out;
}

class MonitorTest : public ::testing::Test {
 protected:
  Monitor_config config() {
    Monitor_config c;
    c.provisioning = fixed_provisioning();
    c.boot_ram = ram_.window;
    c.clock_us = [this] { return clock_.fetch_add(10); };
    return c;
  }
  Fake_ram ram_{0x1000};
  std::atomic<uint64_t> clock_{1000};
};

TEST_F(MonitorTest, EachIdentifierGetsItsAnswer) {
  Monitor m(config());
  m.set_queue_memory({0x40100000, 0x3000});
  m.set_notification_irq(87);
  const Provisioning p = fixed_provisioning();
  struct Case {
    const char *name;
    uint64_t fid, x1, x2;
    Words expect;
  };
  const Case cases[] = {
      {"poll", smc::kPoll, 0, 0, {0, 0, 0, 0}},
      {"doorbell", smc::kOutRingDoorbell, 0, 0, {0, 0, 0, 0}},
      {"queue memory", smc::kQueueMemory, 0, 0, {0, 0x40100000, 0x3000, 0}},
      {"start-up failed", smc::kStartupFailed, 0, 0, {0, 0, 0, 0}},
      {"notification irq", smc::kNotificationIrq, 0, 0, {87, 0, 0, 0}},
      {"start-up done", smc::kStartupDone, 0, 0, {0, 0, 0, 0}},
      {"message 69 value 1", smc::kMessage69Value1, 0, 0, {0, 0, 0, 0}},
      {"message 69 value 0", smc::kMessage69Value0, 0, 0, {0, 0, 0, 0}},
      {"set FIQ", smc::kSetFiq, 40, 3, {0, 0, 0, 0}},
      {"set IRQ", smc::kSetIrq, 41, 0xff, {0, 0, 0, 0}},
      {"trigger SGI", smc::kTriggerSgi, 7, 0, {0, 0, 0, 0}},
      {"PPI FIQ", smc::kSetPpiFiq, 29, 0, {0, 0, 0, 0}},
      {"PPI IRQ", smc::kSetPpiIrq, 30, 0, {0, 0, 0, 0}},
      {"log level", smc::kSetLogLevel, 6, 0, {0, 0, 0, 0}},
      {"boot params", smc::kBootParams, 0, 0, {0, m.boot_arg_phys(), m.boot_key_phys(), p.rot_chain}},
      {"RPMB flags", smc::kRpmbVirtFlag, 0, 0, {0, 1, 0, 0}},
      {"root of trust",
       smc::kRootOfTrust,
       p.rot_chain,
       0,
       {p.root_of_trust[0], p.root_of_trust[1], p.root_of_trust[2], p.root_of_trust[3]}},
      // Refused arguments.
      {"set FIQ beyond the lines", smc::kSetFiq, smc::kLineEnd, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"PPI that is an SPI", smc::kSetPpiFiq, 32, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"PPI that is an SGI", smc::kSetPpiIrq, 15, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"SGI beyond 15", smc::kTriggerSgi, 16, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"log level 8", smc::kSetLogLevel, 8, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"root of trust, unknown chain", smc::kRootOfTrust, 0x1234, 0, {smc::kInvalidParameter, 0, 0, 0}},
      {"root of trust, chain 0", smc::kRootOfTrust, 0, 0, {smc::kInvalidParameter, 0, 0, 0}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(smc_call(m, c.fid, c.x1, c.x2), c.expect) << c.name;
}

TEST_F(MonitorTest, UnknownIdentifiersAnswerUnknownFunction) {
  Monitor m(config());
  const uint64_t unknown[] = {0,          0x33000001, 0x33000003, 0x3300000B, 0x33000101,
                              0xB2000000, 0xB2000009, 0xB2000010, 0xB2000015, 0xC2000021,
                              0x82000020, 0x84000000, 0x11,       0xFFFFFFFF};
  for (uint64_t fid : unknown)
    EXPECT_EQ(smc_call(m, fid, 1, 2, 3), (Words{smc::kUnknownFunction, 0, 0, 0})) << std::hex << fid;
  EXPECT_EQ(m.call_count(), std::size(unknown));
  EXPECT_EQ(m.startup_state(), Startup_state::pending);
  EXPECT_EQ(m.log_level(), 3u);
}

TEST_F(MonitorTest, IdentifierIsW0AndSmc32ArgumentsAreW1ToW7) {
  Monitor m(config());
  // The upper half of x0 is not part of the identifier.
  EXPECT_EQ(smc_call(m, 0xABCD000000000000 | smc::kSetLogLevel, 2), (Words{0, 0, 0, 0}));
  EXPECT_EQ(m.log_level(), 2u);
  // An SMC32 call sees only W1: line 40 and argument 5.
  EXPECT_EQ(smc_call(m, smc::kSetFiq, 0xFFFFFFFF00000028, 0x100000005), (Words{0, 0, 0, 0}));
  ASSERT_TRUE(m.routing(40));
  EXPECT_EQ(m.routing(40)->argument, 5u);
  // An SMC64 call sees the whole X1: a chain value with the upper half
  // changed is another chain value.
  const uint64_t chain = fixed_provisioning().rot_chain;
  EXPECT_EQ(smc_call(m, smc::kRootOfTrust, chain ^ 0x100000000)[0], smc::kInvalidParameter);
}

TEST_F(MonitorTest, EveryCallIsRecordedInOrderWithArgumentsAnswerAndTime) {
  Monitor m(config());
  smc_call(m, smc::kPoll);
  const uint64_t in[8] = {smc::kSetFiq, 44, 9, 1, 2, 3, 4, 5};
  uint64_t out[4];
  m.call(in, out);
  smc_call(m, 0x12345678, 7);
  smc_call(m, smc::kPoll);

  std::vector<Monitor_record> r = m.records();
  ASSERT_EQ(r.size(), 4u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].seq, i);
    EXPECT_EQ(r[i].time_us, 1000 + 10 * i);
  }
  EXPECT_EQ(r[0].fid(), smc::kPoll);
  EXPECT_EQ(r[1].in, (std::array<uint64_t, 8>{smc::kSetFiq, 44, 9, 1, 2, 3, 4, 5}));
  EXPECT_EQ(r[1].out, (Words{0, 0, 0, 0}));
  EXPECT_EQ(r[2].in[1], 7u);
  EXPECT_EQ(r[2].out[0], smc::kUnknownFunction);
  EXPECT_EQ(m.records(smc::kPoll).size(), 2u);
  EXPECT_EQ(m.call_count(smc::kPoll), 2u);
  EXPECT_EQ(m.call_count(0x12345678), 1u);
  EXPECT_EQ(m.call_count(smc::kStartupDone), 0u);
  EXPECT_EQ(m.call_count(), 4u);
}

TEST_F(MonitorTest, RecordLimitDropsOldestButCountsStayExact) {
  Monitor_config c = config();
  c.record_limit = 3;
  Monitor m(c);
  for (int i = 0; i < 5; ++i)
    smc_call(m, smc::kPoll, i);
  smc_call(m, smc::kStartupDone);
  std::vector<Monitor_record> r = m.records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].seq, 3u);
  EXPECT_EQ(r[0].in[1], 3u);
  EXPECT_EQ(r[2].fid(), smc::kStartupDone);
  EXPECT_EQ(m.dropped_records(), 3u);
  EXPECT_EQ(m.poll_count(), 5u);
  EXPECT_EQ(m.call_count(), 6u);
}

TEST_F(MonitorTest, RoutingIsKeptPerLine) {
  Monitor m(config());
  EXPECT_FALSE(m.routing(40));
  smc_call(m, smc::kSetFiq, 40, 3);
  smc_call(m, smc::kSetFiq, 41, 4);
  smc_call(m, smc::kSetIrq, 41, 0xff);
  smc_call(m, smc::kSetPpiFiq, 27);
  smc_call(m, smc::kSetPpiIrq, 27);
  smc_call(m, smc::kSetPpiFiq, 28);
  smc_call(m, smc::kSetFiq, 1019, 0);
  smc_call(m, smc::kSetIrq, 1020, 0);  // refused

  ASSERT_TRUE(m.routing(40));
  EXPECT_EQ(m.routing(40)->route, Irq_route::fiq);
  EXPECT_EQ(m.routing(40)->argument, 3u);
  EXPECT_FALSE(m.routing(40)->ppi);
  ASSERT_TRUE(m.routing(41));
  EXPECT_EQ(m.routing(41)->route, Irq_route::irq);
  EXPECT_EQ(m.routing(41)->argument, 0xffu);
  EXPECT_EQ(m.routing(27)->route, Irq_route::irq);
  EXPECT_TRUE(m.routing(27)->ppi);
  EXPECT_EQ(m.routing(28)->route, Irq_route::fiq);
  EXPECT_EQ(m.routing(1019)->route, Irq_route::fiq);
  EXPECT_FALSE(m.routing(1020));
  EXPECT_FALSE(m.routing(42));

  // Device interrupts go to the secure side only while routed as FIQ.
  EXPECT_TRUE(m.routed_to_secure(40));
  EXPECT_FALSE(m.routed_to_secure(41)) << "routed back to the normal world";
  EXPECT_FALSE(m.routed_to_secure(27));
  EXPECT_TRUE(m.routed_to_secure(28));
  EXPECT_FALSE(m.routed_to_secure(42)) << "never routed";
}

TEST_F(MonitorTest, SoftwareInterruptsAreCountedPerLine) {
  Monitor m(config());
  smc_call(m, smc::kTriggerSgi, 3);
  smc_call(m, smc::kTriggerSgi, 3);
  smc_call(m, smc::kTriggerSgi, 15);
  smc_call(m, smc::kTriggerSgi, 16);  // refused
  EXPECT_EQ(m.sgi_count(3), 2u);
  EXPECT_EQ(m.sgi_count(15), 1u);
  EXPECT_EQ(m.sgi_count(0), 0u);
  EXPECT_EQ(m.sgi_count(16), 0u);
  EXPECT_EQ(m.call_count(smc::kTriggerSgi), 4u);
}

TEST_F(MonitorTest, LogLevelIsKeptAndBadLevelsLeaveIt) {
  Monitor_config c = config();
  c.log_level = 4;
  Monitor m(c);
  EXPECT_EQ(m.log_level(), 4u);
  smc_call(m, smc::kSetLogLevel, 0);
  EXPECT_EQ(m.log_level(), 0u);
  smc_call(m, smc::kSetLogLevel, 7);
  EXPECT_EQ(m.log_level(), 7u);
  EXPECT_EQ(smc_call(m, smc::kSetLogLevel, 8)[0], smc::kInvalidParameter);
  EXPECT_EQ(m.log_level(), 7u);
}

TEST_F(MonitorTest, PollsFromBothPollersAreCounted) {
  Monitor m(config());
  constexpr int kSlow = 200, kFast = 3000;
  std::thread slow([&] {
    for (int i = 0; i < kSlow; ++i)
      smc_call(m, smc::kPoll);
  });
  std::thread fast([&] {
    for (int i = 0; i < kFast; ++i)
      smc_call(m, smc::kPoll);
  });
  std::thread other([&] {
    for (int i = 0; i < 100; ++i)
      smc_call(m, smc::kOutRingDoorbell);
  });
  slow.join();
  fast.join();
  other.join();
  EXPECT_EQ(m.poll_count(), uint64_t{kSlow + kFast});
  EXPECT_EQ(m.doorbell_count(), 100u);
  EXPECT_EQ(m.call_count(), uint64_t{kSlow + kFast + 100});
  // Sequence numbers are unique and in order.
  std::vector<Monitor_record> r = m.records();
  for (size_t i = 0; i < r.size(); ++i)
    ASSERT_EQ(r[i].seq, i);
}

TEST_F(MonitorTest, NormalWorldCallbacksAreAskedAndTold) {
  std::atomic<int> doorbells{0}, done{0}, failed{0};
  std::vector<unsigned> messages;
  Monitor *self = nullptr;
  uint64_t seen_in_callback = 0;
  Monitor_config c = config();
  c.queue_memory = [] { return Queue_memory{0x41000000, 0x12000}; };
  c.notification_irq = [] { return int64_t{-1}; };
  c.on_doorbell = [&] {
    ++doorbells;
    seen_in_callback = self->doorbell_count();  // the call is recorded already; no lock is held
  };
  c.on_startup_done = [&] { ++done; };
  c.on_startup_failed = [&] { ++failed; };
  c.on_message69 = [&](unsigned v) { messages.push_back(v); };
  Monitor m(c);
  self = &m;
  m.set_queue_memory({1, 2});  // the provider wins

  EXPECT_EQ(smc_call(m, smc::kQueueMemory), (Words{0, 0x41000000, 0x12000, 0}));
  Words irq = smc_call(m, smc::kNotificationIrq);
  EXPECT_LT(static_cast<int64_t>(irq[0]), 0);
  EXPECT_LT(static_cast<int32_t>(irq[0]), 0) << "negative in either register width";

  smc_call(m, smc::kOutRingDoorbell);
  smc_call(m, smc::kOutRingDoorbell);
  EXPECT_EQ(doorbells, 2);
  EXPECT_EQ(seen_in_callback, 2u);

  EXPECT_EQ(m.startup_state(), Startup_state::pending);
  smc_call(m, smc::kStartupFailed);
  EXPECT_EQ(m.startup_state(), Startup_state::failed);
  smc_call(m, smc::kStartupDone);
  EXPECT_EQ(m.startup_state(), Startup_state::done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(failed, 1);

  EXPECT_FALSE(m.last_message69());
  smc_call(m, smc::kMessage69Value1);
  smc_call(m, smc::kMessage69Value0);
  EXPECT_EQ(messages, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(m.last_message69(), 0u);
}

TEST_F(MonitorTest, WithoutProvidersTheSetValuesAreAnswered) {
  Monitor m(config());
  EXPECT_EQ(smc_call(m, smc::kQueueMemory), (Words{0, 0, 0, 0}));
  EXPECT_EQ(static_cast<int64_t>(smc_call(m, smc::kNotificationIrq)[0]), -1);
  m.set_queue_memory({0x40000000, 0x100000});
  m.set_notification_irq(12);
  EXPECT_EQ(smc_call(m, smc::kQueueMemory), (Words{0, 0x40000000, 0x100000, 0}));
  EXPECT_EQ(smc_call(m, smc::kNotificationIrq), (Words{12, 0, 0, 0}));
  smc_call(m, smc::kOutRingDoorbell);  // no callback: only recorded
  EXPECT_EQ(m.doorbell_count(), 1u);
}

TEST_F(MonitorTest, RootOfTrustChainYieldsAllFourChunks) {
  Monitor m(config());
  const Provisioning p = fixed_provisioning();
  uint64_t chain = smc_call(m, smc::kBootParams)[3];
  std::vector<uint64_t> info;
  for (int call = 0; call < 4; ++call) {
    Words w = smc_call(m, smc::kRootOfTrust, chain);
    info.insert(info.end(), w.begin(), w.end());
    chain = w[3];
  }
  EXPECT_EQ(info, std::vector<uint64_t>(p.root_of_trust.begin(), p.root_of_trust.end()));
}

TEST_F(MonitorTest, ShortRootOfTrustEndsWithChainZeroAfterTwoChunks) {
  Monitor_config c = config();
  c.provisioning = test::short_rot_provisioning();
  Monitor m(c);
  const uint64_t c0 = smc_call(m, smc::kBootParams)[3];
  Words first = smc_call(m, smc::kRootOfTrust, c0);
  Words second = smc_call(m, smc::kRootOfTrust, first[3]);
  EXPECT_EQ(second[3], 0u) << "the server stops after two calls";
  EXPECT_EQ(second[0], c.provisioning.root_of_trust[4]);
  EXPECT_EQ(smc_call(m, smc::kRootOfTrust, 0)[0], smc::kInvalidParameter);
}

TEST_F(MonitorTest, RpmbFlagsComeFromProvisioningUnlessConfigured) {
  struct Case {
    bool prov_virtual, prov_programmed;
    std::optional<bool> cfg_virtual, cfg_programmed;
    Words expect;
  };
  const Case cases[] = {
      {false, false, {}, {}, {0, 1, 0, 0}},     {true, false, {}, {}, {1, 1, 0, 0}},
      {false, true, {}, {}, {0, 0, 0, 0}},      {true, true, false, {}, {0, 0, 0, 0}},
      {false, false, true, true, {1, 0, 0, 0}}, {false, true, {}, false, {0, 1, 0, 0}},
  };
  for (const Case &k : cases) {
    Monitor_config c = config();
    c.provisioning.virtual_rpmb = k.prov_virtual;
    c.provisioning.rpmb_key_programmed = k.prov_programmed;
    c.virtual_rpmb = k.cfg_virtual;
    c.rpmb_key_programmed = k.cfg_programmed;
    Monitor m(c);
    EXPECT_EQ(smc_call(m, smc::kRpmbVirtFlag), k.expect)
        << k.prov_virtual << k.prov_programmed << k.cfg_virtual.value_or(-1) << k.cfg_programmed.value_or(-1);
    EXPECT_EQ(m.virtual_rpmb(), k.expect[0] == 1);
  }
}

TEST_F(MonitorTest, UnusableConfigurationIsRefused) {
  {
    Monitor_config c = config();
    c.provisioning.hw_key_len = 17;
    EXPECT_NE(Monitor::check_config(c).find("provisioning"), std::string::npos);
    EXPECT_THROW(Monitor m(c), std::invalid_argument);
  }
  {
    Monitor_config c = config();
    c.boot_ram = {};
    EXPECT_THROW(Monitor m(c), std::invalid_argument);
  }
  for (size_t limit : {size_t(0), kMaxRecordLimit + 1}) {
    Monitor_config c = config();
    c.record_limit = limit;
    EXPECT_THROW(Monitor m(c), std::invalid_argument) << limit;
  }
  EXPECT_EQ(Monitor::check_config(config()), "");
}

TEST_F(MonitorTest, WaitForCallsSeesCallsFromAnotherThread) {
  Monitor m(config());
  EXPECT_FALSE(m.wait_for_calls(smc::kStartupDone, 1, std::chrono::milliseconds(20)));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    smc_call(m, smc::kPoll);
    smc_call(m, smc::kStartupDone);
  });
  EXPECT_TRUE(m.wait_for_calls(smc::kStartupDone, 1, std::chrono::seconds(10)));
  t.join();
  EXPECT_EQ(m.startup_state(), Startup_state::done);
  EXPECT_FALSE(m.wait_for_calls(smc::kStartupDone, 2, std::chrono::milliseconds(1)));
}

TEST_F(MonitorTest, PollsAreCountedAndWaitedForWithoutTheCallLog) {
  Monitor m(config());
  EXPECT_FALSE(m.wait_for_calls(smc::kPoll, 1, std::chrono::milliseconds(5)));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3; ++i)
      smc_call(m, smc::kPoll, i);
  });
  EXPECT_TRUE(m.wait_for_calls(smc::kPoll, 3, std::chrono::seconds(10)));
  t.join();
  EXPECT_EQ(m.poll_count(), 3u);
  EXPECT_EQ(m.call_count(), 3u);
  const std::vector<Monitor_record> r = m.records(smc::kPoll);
  ASSERT_EQ(r.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].seq, i);
    EXPECT_EQ(r[i].in[1], i);
    EXPECT_EQ(r[i].out, (Words{smc::kOk, 0, 0, 0}));
  }
}

TEST_F(MonitorTest, ObserversRunBesideCallers) {
  Monitor_config c = config();
  c.record_limit = 64;
  Monitor m(c);
  std::atomic<bool> stop{false};
  std::thread observer([&] {
    while (!stop) {
      std::vector<Monitor_record> r = m.records();
      for (size_t i = 1; i < r.size(); ++i)
        ASSERT_EQ(r[i].seq, r[i - 1].seq + 1);
      (void)m.routing(40);
      (void)m.poll_count();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        smc_call(m, smc::kPoll);
        smc_call(m, (t & 1) ? smc::kSetFiq : smc::kSetIrq, 40, i);
      }
    });
  for (auto &th : callers)
    th.join();
  stop = true;
  observer.join();
  EXPECT_EQ(m.poll_count(), 8000u);
  EXPECT_EQ(m.call_count(), 16000u);
  EXPECT_EQ(m.dropped_records(), 16000u - 64u);
}

}  // namespace
}  // namespace host
