// Time functions: which results of the platform reach the TA and which end it.
#include <cstdint>

#include "fakes.h"

namespace gp_test {
namespace {

using Time_test = Gp_test;

// A platform time call that answers `r` and writes {7, 8} first.
void answer_time(uint32_t r) {
  utee_scripted::script().get_time = [r](uint32_t, utee_time *t) {
    t->seconds = 7;
    t->millis = 8;
    return r;
  };
}

TEST_F(Time_test, system_and_ree_time_use_their_categories_and_panic_on_any_failure) {
  TEE_Time t{};
  answer_time(0);
  TEE_GetSystemTime(&t);
  EXPECT_EQ(utee_scripted::last("get_time").args[0], UTEE_TIME_SYSTEM);
  EXPECT_EQ(t.seconds, 7u);
  TEE_GetREETime(&t);
  EXPECT_EQ(utee_scripted::last("get_time").args[0], UTEE_TIME_REE);
  answer_time(TEE_ERROR_COMMUNICATION);
  EXPECT_PANIC(TEE_GetSystemTime(&t), TEE_ERROR_COMMUNICATION);
  EXPECT_PANIC(TEE_GetREETime(&t), TEE_ERROR_COMMUNICATION);
}

struct Persistent_case {
  uint32_t platform;
  bool panics;
  bool zeroed;
};

TEST_F(Time_test, persistent_time_results) {
  const Persistent_case cases[] = {
      {TEE_SUCCESS, false, false},
      {TEE_ERROR_OVERFLOW, false, false},  // the truncated time stays
      {TEE_ERROR_TIME_NOT_SET, false, true},
      {TEE_ERROR_TIME_NEEDS_RESET, false, true},
      {TEE_ERROR_OUT_OF_MEMORY, false, true},
      {TEE_ERROR_STORAGE_NOT_AVAILABLE, true, true},
      {TEE_ERROR_GENERIC, true, true},
  };
  for (const Persistent_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.platform);
    answer_time(c.platform);
    TEE_Time t{1, 1};
    if (c.panics) {
      EXPECT_PANIC(TEE_GetTAPersistentTime(&t), c.platform);
    } else {
      EXPECT_EQ(TEE_GetTAPersistentTime(&t), c.platform);
      EXPECT_EQ(utee_scripted::last("get_time").args[0], UTEE_TIME_TA_PERSISTENT);
    }
    EXPECT_EQ(t.seconds, c.zeroed ? 0u : 7u);
    EXPECT_EQ(t.millis, c.zeroed ? 0u : 8u);
  }
}

TEST_F(Time_test, setting_persistent_time_returns_memory_and_space_failures_only) {
  const TEE_Time t{5, 6};
  for (uint32_t r : {TEE_SUCCESS, TEE_ERROR_OUT_OF_MEMORY, TEE_ERROR_STORAGE_NO_SPACE}) {
    utee_scripted::script().set_ta_time = [r](const utee_time *) { return r; };
    EXPECT_EQ(TEE_SetTAPersistentTime(&t), r);
  }
  for (uint32_t r : {TEE_ERROR_STORAGE_NOT_AVAILABLE, TEE_ERROR_COMMUNICATION}) {
    utee_scripted::script().set_ta_time = [r](const utee_time *) { return r; };
    EXPECT_PANIC(TEE_SetTAPersistentTime(&t), r);
  }
}

TEST_F(Time_test, wait_returns_cancel_and_panics_on_anything_else) {
  EXPECT_EQ(TEE_Wait(25), TEE_SUCCESS);
  EXPECT_EQ(utee_scripted::last("wait").args[0], 25u);
  utee_scripted::script().wait = [](uint32_t) { return UTEE_ERROR_CANCEL; };
  EXPECT_EQ(TEE_Wait(1000), TEE_ERROR_CANCEL);
  utee_scripted::script().wait = [](uint32_t) { return UTEE_ERROR_GENERIC; };
  EXPECT_PANIC(TEE_Wait(1000), TEE_ERROR_GENERIC);
}

}  // namespace
}  // namespace gp_test
