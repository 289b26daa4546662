// A TA that faults: the request in flight and every later one are answered
// -2 until the loader's QUIT, which ends the task with 0xdead after the
// destroy entry point.
#include <gtest/gtest.h>

#include "ta_world.h"
#include "test_zor_cmds.h"

namespace {

using namespace qvzor_test;
using namespace test_zor;

using TaPanic = Ta_test;

// Crashes the test TA with CMD_CRASH and follows it to its end with raw messages. The faulted task
// stays alive and its control gate goes on answering, so the tests end it themselves, by QUIT or
// by an empty message. A label of -2 is an answer that arrived; a failed IPC would show as -(2000
// + code).
TEST_F(TaPanic, FaultInInvokeAnswersMinusTwoUntilTheLoadersQuit) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  buf.block()->param_types = 0;
  EXPECT_EQ(invoke(ta->ctl_s, ctx, CMD_CRASH, nullptr).label, -2) << "the request in flight";
  EXPECT_TRUE(ta->log_has("************* TA Crash ***************** "));
  EXPECT_TRUE(machine().alive(ta->task));

  // Every request but the loader's QUIT: -2, nothing else happens.
  EXPECT_EQ(invoke(ta->ctl_s, ctx, CMD_NULL, nullptr).label, -2);
  EXPECT_EQ(invoke(ta->ctl, ctx, CMD_NULL, nullptr).label, -2);
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_GET_BUFFER).label, -2);
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_OPEN_SESSION).label, -2);
  EXPECT_EQ(close_session(ta->ctl_s, ctx).label, -2);
  EXPECT_EQ(call_op(ta->ctl_s, 77).label, -2);
  // Sent as a call because QUIT through the gate without S is answered, while the loader's QUIT
  // below gets no reply.
  EXPECT_EQ(call_op(ta->ctl, zor::ZOR_CTRL_QUIT).label, -2) << "another TA cannot stop it";
  EXPECT_EQ(call_op(ta->ctl_s, zor::ZOR_CTRL_PUT_BUFFER).label, -2) << "the loader's order at the end";
  EXPECT_FALSE(ta->log_has(kDestroyLine));

  EXPECT_EQ(send_op(ta->ctl_s, zor::ZOR_CTRL_QUIT), 0);
  auto e = ta->wait_exit();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, 0xdead);
  EXPECT_TRUE(ta->log_has("TA Exit ."));
  EXPECT_EQ(ta->log_count(kDestroyLine), 1u);
}

TEST_F(TaPanic, EmptyMessageFromTheLoaderEndsAPanickedTa) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_CRASH, nullptr).label, -2);
  // With a length of 0 the opcode that send_op puts into the first message word is not
  // transferred, so the TA sees an empty message.
  EXPECT_EQ(send_op(ta->ctl_s, 0, 0), 0);
  auto e = ta->wait_exit();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->value, 0xdead);
}

TEST_F(TaPanic, ServiceThreadKeepsServingAfterTheCrash) {
  start(TEST_ZOR);
  std::uint64_t ctx = open();
  ASSERT_EQ(invoke(ta->ctl_s, ctx, CMD_CRASH, nullptr).label, -2);
  EXPECT_EQ(call_op(ta->svc, 1).label, -38) << "ta_service still answers";
  // Also expects the destroy entry point to run exactly once, although an invoke has crashed.
  quit_and_expect_orderly_end();
}

}  // namespace
