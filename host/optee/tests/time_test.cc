// liboptee's clocks and waits: system time from the TA's start, REE time
// and the TA's persistent time through the backend, cancellable waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <utee_syscalls.h>

#include "memory_backend.h"

namespace {

using optee_test::memory_backend;
using utee::Store_result;

class Time_test : public ::testing::Test {
 protected:
  void SetUp() override { memory_backend().clear(); }
  void TearDown() override { memory_backend().clear(); }
};

TEST_F(Time_test, system_time_runs_from_the_start_and_never_goes_back) {
  utee_time a{}, b{};
  ASSERT_EQ(utee_get_time(UTEE_TIME_SYSTEM, &a), UTEE_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(utee_get_time(UTEE_TIME_SYSTEM, &b), UTEE_SUCCESS);
  const uint64_t ma = uint64_t(a.seconds) * 1000 + a.millis, mb = uint64_t(b.seconds) * 1000 + b.millis;
  EXPECT_GE(mb, ma + 19);
  EXPECT_LT(a.millis, 1000u);
  EXPECT_LT(ma, 60'000u) << "counted from the process start, not from some epoch";
}

TEST_F(Time_test, ree_time_is_the_backends_clock) {
  memory_backend().set_ree_ms(1'234'567'890'123ull);
  utee_time t{};
  ASSERT_EQ(utee_get_time(UTEE_TIME_REE, &t), UTEE_SUCCESS);
  EXPECT_EQ(t.seconds, 1'234'567'890u);
  EXPECT_EQ(t.millis, 123u);
  memory_backend().fail_all(Store_result::Unavailable);
  EXPECT_EQ(utee_get_time(UTEE_TIME_REE, &t), UTEE_ERROR_COMMUNICATION);
}

TEST_F(Time_test, persistent_time_is_not_set_until_set_then_runs_with_the_ree_clock) {
  utee_time t{};
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_ERROR_TIME_NOT_SET);
  memory_backend().set_ree_ms(5'000'000);
  const utee_time set{100, 250};
  ASSERT_EQ(utee_set_ta_time(&set), UTEE_SUCCESS);
  memory_backend().set_ree_ms(5'001'900);
  ASSERT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_SUCCESS);
  EXPECT_EQ(t.seconds, 102u);
  EXPECT_EQ(t.millis, 150u);
  // The stored record is all that is kept: a new process reads the same.
  EXPECT_EQ(memory_backend().files().count("ta_time"), 1u);
}

TEST_F(Time_test, persistent_time_needs_a_reset_when_the_ree_clock_went_back_or_the_record_is_bad) {
  memory_backend().set_ree_ms(9'000'000);
  const utee_time set{1, 0};
  ASSERT_EQ(utee_set_ta_time(&set), UTEE_SUCCESS);
  memory_backend().set_ree_ms(8'000'000);
  utee_time t{};
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_ERROR_TIME_NEEDS_RESET);
  memory_backend().set_ree_ms(9'000'000);
  memory_backend().corrupt("ta_time");
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_ERROR_TIME_NEEDS_RESET);
  memory_backend().put("ta_time", {1, 2, 3});
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_ERROR_TIME_NEEDS_RESET);
}

TEST_F(Time_test, persistent_time_overflow_gives_the_seconds_truncated) {
  memory_backend().set_ree_ms(1000);
  const utee_time set{0xFFFFFFFFu, 500};
  ASSERT_EQ(utee_set_ta_time(&set), UTEE_SUCCESS);
  utee_time t{};
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_SUCCESS);
  EXPECT_EQ(t.seconds, 0xFFFFFFFFu);
  memory_backend().set_ree_ms(1000 + 700);
  EXPECT_EQ(utee_get_time(UTEE_TIME_TA_PERSISTENT, &t), UTEE_ERROR_OVERFLOW);
  EXPECT_EQ(t.seconds, 0u);
  EXPECT_EQ(t.millis, 200u);
}

TEST_F(Time_test, setting_persistent_time_reports_the_stores_failures) {
  const utee_time set{1, 0};
  memory_backend().set_space(0);
  EXPECT_EQ(utee_set_ta_time(&set), UTEE_ERROR_STORAGE_NO_SPACE);
  memory_backend().set_space(std::nullopt);
  memory_backend().fail_all(Store_result::Out_of_memory);
  EXPECT_EQ(utee_set_ta_time(&set), UTEE_ERROR_COMMUNICATION) << "no REE clock";
}

TEST_F(Time_test, a_wait_sleeps_its_time) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(utee_wait(30), UTEE_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
}

TEST_F(Time_test, a_cancellation_ends_a_running_wait_and_is_used_up) {
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    utee_request_cancellation();
    done = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(utee_wait(20'000), UTEE_ERROR_CANCEL);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  canceller.join();
  EXPECT_EQ(utee_wait(1), UTEE_SUCCESS) << "the request was used up";
  // A request made before the wait ends it at once.
  utee_request_cancellation();
  EXPECT_EQ(utee_wait(20'000), UTEE_ERROR_CANCEL);
}

}  // namespace
