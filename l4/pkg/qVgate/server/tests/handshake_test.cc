// The staged hand-shake against a scripted partner: how many signals each
// stage sends, which values end it, and what makes it give up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "binary_semaphore.h"
#include "handshake.h"

namespace {

using namespace qvgate;
using namespace std::chrono_literals;

constexpr long kTimeout = -2003;  // IPC receive time-out
constexpr long kAborted = -2014;

// One step of the partner: the result of the send, then of the wait with
// its value.
struct Step {
  long send = 0;
  long wait = 0;
  uint64_t value = 0;
};

// Each signal takes the next step of the script, and the wait after it reports from that same
// step. The event list records the order in which the stage uses its port.
class Script_port : public Handshake_port {
 public:
  explicit Script_port(std::vector<Step> steps, bool signal_present = true)
      : steps_(steps.begin(), steps.end()), signal_present_(signal_present) {}

  bool find_signal() override { return signal_present_; }
  long send_signal() override {
    events.push_back("signal");
    // A signal too many fails the test and returns an error, which ends the core services stage.
    if (steps_.empty()) {
      ADD_FAILURE() << "the stage signalled beyond its script";
      return -1;
    }
    current_ = steps_.front();
    steps_.pop_front();
    return current_.send;
  }
  long wait_value(uint64_t &value) override {
    events.push_back("wait");
    // The value is stored even when the wait fails. A time-out scripted with value 0 thus catches
    // a stage that reads the value before the result, since 0 would count as a good report.
    value = current_.value;
    return current_.wait;
  }
  void wait_core_tee_gate() override { events.push_back("gate"); }
  void core_tee_finished() override { events.push_back("finished"); }
  void pause_after_failure(long) override { events.push_back("pause"); }

  // Counts attempts, so a signal whose send failed is included.
  [[nodiscard]] int signals() const { return int(std::count(events.begin(), events.end(), "signal")); }
  std::vector<std::string> events;

 private:
  std::deque<Step> steps_;
  Step current_;
  bool signal_present_;
};

// A report of 0 asks for the next signal and 0xAA55 ends the stage with 0. Another value gives -1,
// a failed send or wait gives -2. The signal count shows that the stage stops at the deciding
// step.
TEST(GatewayHandshake, CoreServicesStage) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
    int result, signals;
  } cases[] = {
      {"two services, then finished", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0xAA55}}, 0, 3},
      {"finished at once", {{0, 0, 0xAA55}}, 0, 1},
      {"a service fails in the second cycle", {{0, 0, 0}, {0, 0, 5}}, -1, 2},
      {"the core-TEE end value counts as a failure", {{0, 0, 0x55AA}}, -1, 1},
      {"no report within the time-out", {{0, 0, 0}, {0, kTimeout, 0}}, -2, 2},
      {"the signal cannot be sent", {{kAborted, 0, 0}}, -2, 1},
      {"the start-up program answers with a label", {{-22, 0, 0}}, -2, 1},
  };
  for (const Case &c : cases) {
    Script_port port(c.steps);
    EXPECT_EQ(start_core_service(port, kCoreServices), c.result) << c.what;
    EXPECT_EQ(port.signals(), c.signals) << c.what;
    // The gate and the finished notice belong to the core-TEE stage, so this stage must not touch
    // them.
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "gate"), 0) << c.what;
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "finished"), 0) << c.what;
  }
}

TEST(GatewayHandshake, CoreTeeStageWaitsForTheGateAndNeverGivesUp) {
  Script_port port(
      {{0, 0, 0}, {0, 0, 0xAA55}, {0, kTimeout, 0}, {kAborted, 0, 0}, {0, 0, 7}, {0, 0, 0x55AA}});
  EXPECT_EQ(start_core_service(port, kCoreTee), 0);
  EXPECT_EQ(port.events,
            (std::vector<std::string>{"gate", "signal", "wait", "signal", "wait", "signal", "wait", "pause",
                                      "signal", "pause", "signal", "wait", "signal", "wait", "finished"}));
}

TEST(GatewayHandshake, MissingSignalCapabilityEndsEitherStageAtOnce) {
  for (int num : {kCoreServices, kCoreTee}) {
    // With an empty script a single signal would fail the test. The empty event list also shows
    // that the gate is not waited for when the capability is missing.
    Script_port port({}, false);
    EXPECT_EQ(start_core_service(port, num), -1) << num;
    EXPECT_TRUE(port.events.empty()) << num;
  }
}

TEST(GatewayBinarySemaphore, ReleasingAnOpenSemaphoreDoesNothing) {
  Binary_semaphore s(false);
  s.release();
  // The second release finds the semaphore open and must not be counted, otherwise the second
  // try_acquire() below would succeed.
  s.release();
  EXPECT_TRUE(s.try_acquire());
  EXPECT_FALSE(s.try_acquire());
  EXPECT_FALSE(s.try_acquire_for(20ms));
}

// Acquire and release come from different threads, which a mutex would not allow.
TEST(GatewayBinarySemaphore, AnotherThreadOpensWhatOneClosed) {
  Binary_semaphore s(true);
  s.acquire();
  auto waiter = std::async(std::launch::async, [&] { return s.try_acquire_for(10s); });
  // Still blocked after 50 ms, so the later success must come from the release.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  std::thread([&] { s.release(); }).join();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(GatewayStartGate, CommandSixtySixReturnsWhenTheStageHasFinishedAndAtOnceAfterwards) {
  Startup_gates &g = startup_gates();
  // Declared before the guard and so destroyed after it. A future from std::async blocks in its
  // destructor until its thread ends, which would hang the test if the gate were still closed.
  std::future<void> first, again;
  // Whatever fails below, the waiting handlers are let go before their
  // futures are joined.
  struct Open_at_end {
    Startup_gates &g;
    ~Open_at_end() { g.core_tee_done.open(); }
  } open_at_end{g};
  first = std::async(std::launch::async, [] { release_start_gate(Nq_entry{66}); });
  // The stage's wait for the gate returns once command 66 has opened it.
  ASSERT_TRUE(g.core_tee_gate.try_acquire_for(10s));
  // Opening the gate is not enough: the handler stays until core_tee_done is open as well.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  g.core_tee_done.open();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  // A repeated command 66 does not hold its pool thread.
  again = std::async(std::launch::async, [] { release_start_gate(Nq_entry{66}); });
  // core_tee_done is still open from above, so no further signal from the stage is needed.
  EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}

}  // namespace
