// A core service of the secure side killed while normal-world clients are
// busy: the normal world sees it at once, fails what is in flight and
// everything after it, and says why.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "watchdog.h"
#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace test_zor;
using Clock = std::chrono::steady_clock;

class Core_service_test : public Zor_fixture, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Zor_fixture::SetUp());
    nw_lost_ = 0;
  }
  Normal_world_config nw_config() override {
    Normal_world_config c = Zor_fixture::nw_config();
    c.on_secure_side_lost = [this](const std::string &task, const std::string &) {
      lost_task_ = task;
      ++nw_lost_;
    };
    return c;
  }
  std::string lost_task_;  // written once by the watch, read after it
  std::atomic<unsigned> nw_lost_{0};
};

TEST_P(Core_service_test, requests_in_flight_and_new_ones_fail_at_once_when_it_dies) {
  Watchdog w(120s, "requests around the death of a core service");
  constexpr unsigned kThreads = 4;
  std::atomic<bool> killed{false};
  std::atomic<unsigned> failed_late{0}, wrong_result{0}, succeeded{0};
  Clock::time_point kill_time;
  std::vector<Clock::duration> ended_after(kThreads);
  std::vector<std::thread> ts;
  for (unsigned t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      Client_session s(ctx());
      if (s.open(kTestZor) != TEEC_SUCCESS) {
        ++wrong_result;
        return;
      }
      for (;;) {
        uint32_t origin = 0;
        const TEEC_Result r = s.invoke(CMD_NULL, nullptr, &origin);
        if (r == TEEC_SUCCESS) {
          ++succeeded;
          continue;
        }
        if (!killed) ++failed_late;  // failed before the kill
        if (r != TEEC_ERROR_COMMUNICATION || origin != TEEC_ORIGIN_COMMS) ++wrong_result;
        ended_after[t] = Clock::now() - kill_time;
        return;
      }
    });
  while (succeeded < 20 * kThreads)
    std::this_thread::sleep_for(1ms);
  kill_time = Clock::now();
  killed = true;
  machine.kill(startup->task(GetParam()));
  for (std::thread &t : ts)
    t.join();

  EXPECT_EQ(failed_late.load(), 0u);
  EXPECT_EQ(wrong_result.load(), 0u) << diagnostics();
  for (unsigned t = 0; t < kThreads; ++t)
    EXPECT_LT(ended_after[t], 3s) << "thread " << t << " waited for its request's time-out";
  // The requests may fail through the gateway before the machine's watch
  // has reported the death; the normal world learns of it (and calls its
  // callback) soon after.
  const auto seen_by = Clock::now() + 10s;
  while ((nw->state() != Nw_state::secure_side_lost || nw_lost_ == 0) && Clock::now() < seen_by)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(nw->state(), Nw_state::secure_side_lost);
  EXPECT_NE(nw->lost_reason().find(std::string("secure task ") + GetParam()), std::string::npos)
      << nw->lost_reason();
  EXPECT_TRUE(wait_logged("the secure world is gone"));
  EXPECT_EQ(nw_lost_.load(), 1u);
  EXPECT_EQ(lost_task_, GetParam());

  // A new request fails at once too.
  const auto start = Clock::now();
  Client_session s(ctx());
  uint32_t origin = 0;
  EXPECT_EQ(s.open(kTestZor, &origin), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  EXPECT_LT(Clock::now() - start, 1s);
  // With the gateway gone only the driver can end the requests in flight;
  // with the loader gone the gateway may answer them (with an error) before
  // the machine's watch reports the death.
  if (std::string(GetParam()) == "qvgate") {
    EXPECT_GT(nw->stats().driver.lost_requests, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Death, Core_service_test, ::testing::Values("qvgate", "loader"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace host::system_test
