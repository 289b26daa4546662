// The gateway's start-up on the machine: the monitor calls in their order,
// the staged hand-shake with the start-up program, and every failure path
// ending in SMC 0x3300000A about 100 ms after its cause.
#include <thread>

#include "gateway_world.h"

namespace qvgate_ct {
namespace {

using qvgate::Nq_entry;

constexpr uint32_t kIrqQuery = 0x33000100, kQueueQuery = 0x33000008, kDone = 0xB2000007, kFailed = 0x3300000A;

TEST_F(Gateway_test, StartsInOrderAndWaitsForCommand66BeforeTheCoreTeeStage) {
  ASSERT_NO_FATAL_FAILURE(boot(2));
  EXPECT_EQ(mon.sequence(), (std::vector<uint32_t>{kIrqQuery, kQueueQuery, kDone}));
  EXPECT_EQ(w.signals(), 3u);  // one per service, one for the stage's end

  // The version record: five fields separated by two blanks, at most 124 bytes.
  const std::string &v = version;
  EXPECT_LE(v.size(), 124u);
  size_t fields = 1;
  for (size_t at = v.find("  "); at != std::string::npos; at = v.find("  ", at + 2))
    ++fields;
  EXPECT_EQ(fields, 5u) << v;

  // Both pollers run; nothing else happens before command 66.
  EXPECT_TRUE(mon.wait_for(0x33000000, 20));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.signals(), 3u);
  EXPECT_EQ(mon.count(kFailed), 0u);

  // Command 66: one signal; its echo only after 0x55AA.
  nw.push(0, Nq_entry{66, 0, 0x66});
  nw.raise();
  ASSERT_TRUE(w.wait_signals(4));
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(nw.take_out().empty());
  ASSERT_EQ(report(66), 0);  // value 0: the stage goes on with another signal
  ASSERT_TRUE(w.wait_signals(5));
  EXPECT_TRUE(nw.take_out().empty());
  ASSERT_EQ(report(68), 0);
  ASSERT_TRUE(nw.wait_out(1));
  EXPECT_EQ(nw.out()[0], (Nq_entry{66, 0, 0x66}));
  EXPECT_EQ(mon.count(kFailed), 0u);
}

// One way for the start-up to fail: what the monitor answers, which reports are sent, and the
// monitor calls and log text expected. The defaults describe a monitor with valid answers, so a
// case changes only what makes it fail.
struct Failure_case {
  const char *what;
  Gateway_options options;
  int64_t irq = kIrqLine;
  uint64_t queue_addr = kQueuePhys, queue_size = kQueueSize;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;  // one after each signal
  std::vector<uint32_t> sequence;
  const char *log;

  friend void PrintTo(const Failure_case &c, std::ostream *os) { *os << c.what; }
};

class Startup_failure : public Gateway_test, public ::testing::WithParamInterface<Failure_case> {};

TEST_P(Startup_failure, EndsWithTheFailureCallAbout100msAfterItsCause) {
  const Failure_case &c = GetParam();
  // Set before the gateway starts, since it queries these values during its start-up.
  mon.irq = c.irq;
  mon.queue_addr = c.queue_addr;
  mon.queue_size = c.queue_size;
  gw = w.start_gateway(c.options);
  // The clock's zero point, so that in a case without reports the later monitor query is always
  // taken as the cause.
  Clock::time_point cause{};
  for (size_t k = 0; k < c.reports.size(); ++k) {
    ASSERT_TRUE(w.wait_signals(k + 1)) << "signal " << k + 1;
    // Taken before the report is sent, so the measured delay can only come out longer than the
    // real one, never shorter.
    cause = Clock::now();
    ASSERT_EQ(report(c.reports[k].first, c.reports[k].second), 0);
  }
  ASSERT_TRUE(mon.wait_for(kFailed, 1));
  auto failed = mon.last(kFailed);
  // The cause: the last report, or the monitor call the gateway refused.
  for (uint32_t fid : {kIrqQuery, kQueueQuery}) {
    auto s = mon.last(fid);
    if (s && s->at > cause) cause = s->at;
  }
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(failed->at - cause);
  // The lower bound leaves 5 ms of tolerance below 100 ms; the upper one is wide to allow for a
  // loaded machine.
  EXPECT_GE(delay.count(), 95);
  EXPECT_LT(delay.count(), 2000);

  EXPECT_EQ(mon.sequence(), c.sequence);
  // One signal for each report and none after the failure.
  EXPECT_EQ(w.signals(), c.reports.size());
  auto e = w.machine().wait_exit(gw, 5s);
  ASSERT_TRUE(e.has_value()) << "the gateway did not end";
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  // The exit value is 0 although the start-up failed, so the failure shows only in the monitor
  // call and the log.
  EXPECT_EQ(e->value, 0);
  EXPECT_TRUE(logged(c.log)) << c.log;
}

const std::vector<uint32_t> kEarly{kIrqQuery, kFailed};
// Report 67 ends the core-services stage, and only then is the queue queried; cases that fail
// earlier expect kEarly.
const std::vector<uint32_t> kAfterQueue{kIrqQuery, kQueueQuery, kFailed};

INSTANTIATE_TEST_SUITE_P(Gateway, Startup_failure,
                         ::testing::Values(Failure_case{"no start-up program",
                                                        {.ned = false},
                                                        kIrqLine,
                                                        kQueuePhys,
                                                        kQueueSize,
                                                        {},
                                                        kEarly,
                                                        "failed to query 'ned_goon_signal' cap"},
                                           Failure_case{"negative interrupt number",
                                                        {},
                                                        -1,
                                                        kQueuePhys,
                                                        kQueueSize,
                                                        {},
                                                        kEarly,
                                                        "failed to acquire irqnum(num=-1)"},
                                           Failure_case{"a service fails in the second cycle",
                                                        {},
                                                        kIrqLine,
                                                        kQueuePhys,
                                                        kQueueSize,
                                                        {{65, 0}, {65, 5}},
                                                        kEarly,
                                                        "failed to start core service(1)(err=-1)"},
                                           Failure_case{"the core-TEE end value in the core-services stage",
                                                        {},
                                                        kIrqLine,
                                                        kQueuePhys,
                                                        kQueueSize,
                                                        {{68, std::nullopt}},
                                                        kEarly,
                                                        "failed to start core service(1)(err=-1)"},
                                           Failure_case{"queue memory beyond 32 bits",
                                                        {},
                                                        kIrqLine,
                                                        kQueuePhys,
                                                        0x100000000ull,
                                                        {{67, std::nullopt}},
                                                        kAfterQueue,
                                                        "invalid queue memory"},
                                           Failure_case{"queue memory at address 0",
                                                        {},
                                                        kIrqLine,
                                                        0,
                                                        kQueueSize,
                                                        {{67, std::nullopt}},
                                                        kAfterQueue,
                                                        "invalid queue memory"},
                                           Failure_case{"queue memory too small for one entry per ring",
                                                        {},
                                                        kIrqLine,
                                                        kQueuePhys,
                                                        3 * 127,
                                                        {{67, std::nullopt}},
                                                        kAfterQueue,
                                                        "invalid queue memory"}),
                         [](const ::testing::TestParamInfo<Failure_case> &i) {
                           std::string n;
                           for (const char *p = i.param.what; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Without the capability even the failure call cannot be made, so the end of the task and the log
// are the only signs. No signal is sent either: the check comes before the hand-shake.
TEST_F(Gateway_test, WithoutTheMonitorCapabilityItEndsWithoutAnyCall) {
  gw = w.start_gateway({.arm_smc = false});
  auto e = w.machine().wait_exit(gw, 5s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->value, 0);
  EXPECT_TRUE(mon.calls().empty());
  EXPECT_EQ(w.signals(), 0u);
  EXPECT_TRUE(logged("Failed! query 'arm_smc' capability."));
}

}  // namespace
}  // namespace qvgate_ct
