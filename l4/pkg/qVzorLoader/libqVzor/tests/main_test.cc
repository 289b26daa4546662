// The TA's main: its UUID before main, the buffer size from the record,
// and a TA started without its control gate.
#include <gtest/gtest.h>

#include "ta_world.h"

namespace {

using namespace qvzor_test;

using TaMain = Ta_test;

TEST_F(TaMain, UuidIsSetBeforeMainAndCreateRunsFirst) {
  start(TEST_TA_5000);
  EXPECT_TRUE(ta->log_has("probe: create, uuid at load 0102030405060708090a0b0c0d0e0fa0"));
}

TEST_F(TaMain, BufferSizeFollowsTheRecord) {
  struct Case {
    const char *program;
    std::uint64_t size;
  };
  for (Case c : {Case{TEST_ZOR, 4096}, Case{TEST_TA_5000, 8192}, Case{TEST_TA_BIG, 0x401000}}) {
    SCOPED_TRACE(c.program);
    start(c.program);
    EXPECT_EQ(buf.size, c.size);
    buf.release();
    ta.reset();
  }
}

TEST_F(TaMain, WithoutTeeServerMainReturnsMinusTwoAfterCreate) {
  ta = std::make_unique<Ta>(Ta::Options{TEST_TA_5000, false, true});
  auto e = ta->wait_exit();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->how, host::Task_exit::How::exit_call);
  EXPECT_EQ(e->value, -2);
  EXPECT_TRUE(ta->log_has("probe: create"));
  EXPECT_TRUE(ta->log_has("failed to get cap: tee_server"));
  EXPECT_FALSE(ta->log_has("probe: destroy"));
}

}  // namespace
