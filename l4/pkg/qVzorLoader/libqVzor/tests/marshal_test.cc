// The client-side marshalling (zor_client) against a real TA: what a
// loader or a calling TA gets back through the runtime's control object.
#include <gtest/gtest.h>

#include <cstring>

#include <zor_agent.h>
#include <zor_marshal.h>

#include "ta_world.h"
#include "test_zor_cmds.h"

namespace {

using namespace qvzor_test;
using namespace test_zor;

// Drives the client-side calls on a Zor_agent against a running test TA. start_agent takes the
// place of Ta_test::start: it creates the TA, gives the agent the control gate with S and the
// buffer that map_target_buffer mapped, and then calls get(). TearDown pairs that with put()
// before the base class destroys the TA and counts capability slots. Within a test one TEE_Param
// array serves all calls, so a call finds what the previous one left there unless the test resets
// it.
class TaMarshal : public Ta_test {
 protected:
  void start_agent() {
    ta = std::make_unique<Ta>(Ta::Options{TEST_ZOR});
    agent = new ZorMgmt::Zor_agent();
    agent->set_gate(ta->ctl_s);
    zor::Zor_ipc_buffer *b = nullptr;
    ASSERT_EQ(zor::map_target_buffer(ta->ctl_s, &b), 0);
    agent->set_buffer(b);
    agent->get();
  }
  void TearDown() override {
    if (agent) agent->put();
    Ta_test::TearDown();
  }
  ZorMgmt::Zor_agent *agent = nullptr;
};

TEST_F(TaMarshal, OpenInvokeAndCloseThroughTheBuffer) {
  start_agent();
  TEE_Param p[4]{};
  std::uint32_t origin = 0;
  std::uint64_t ctx = 0;
  ASSERT_EQ(zor::OpenSession(*agent, 0, p, &ctx, &origin), TEE_SUCCESS);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_NE(ctx, 0u);

  zor::Tee_secure_info const nw{};
  p[0].value = {20, 3};
  ASSERT_EQ(
      zor::InvokeCommand(*agent, ctx, CMD_VALUE_ADD, nw, TEE_PARAM_TYPES(kValIn, kValOut, 0, 0), p, &origin),
      TEE_SUCCESS);
  // The inputs 20 and 3 come back as their sum, 23, in a and their product, 60, in b.
  EXPECT_EQ(p[1].value.a, 23u);
  EXPECT_EQ(p[1].value.b, 60u);

  char in[] = "round trip", out[32] = {};
  // sizeof in counts the terminating NUL, so 11 bytes go out and 11 have to come back.
  p[0].memref = {in, sizeof in};
  p[1].memref = {out, sizeof out};
  ASSERT_EQ(zor::InvokeCommand(*agent, ctx, CMD_MEMREF_ECHO, nw, TEE_PARAM_TYPES(kMemIn, kMemOut, 0, 0), p,
                               &origin),
            TEE_SUCCESS);
  EXPECT_EQ(p[1].memref.size, sizeof in);
  EXPECT_STREQ(out, in);

  // A TA's answer larger than the caller's buffer: short buffer, size needed.
  p[0].memref = {in, sizeof in};
  // The size is set anew because the call before wrote its answer there; 4 is less than the 11
  // bytes of the echo.
  p[1].memref = {out, 4};
  EXPECT_EQ(zor::InvokeCommand(*agent, ctx, CMD_MEMREF_ECHO, nw, TEE_PARAM_TYPES(kMemIn, kMemOut, 0, 0), p,
                               &origin),
            TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(p[1].memref.size, sizeof in) << "the size needed";

  zor::CloseSession(*agent, ctx);
  p[0].value = {};
  ASSERT_EQ(zor::InvokeCommand(*agent, ctx, CMD_COUNTERS, nw, TEE_PARAM_TYPES(kValOut, 0, 0, 0), p, &origin),
            TEE_SUCCESS);
  EXPECT_EQ(p[0].value.a, 0u) << "the session is closed";
}

TEST_F(TaMarshal, CrashedTaIsTargetDead) {
  start_agent();
  TEE_Param p[4]{};
  std::uint32_t origin = 0;
  std::uint64_t ctx = 0;
  ASSERT_EQ(zor::OpenSession(*agent, 0, p, &ctx, &origin), TEE_SUCCESS);
  EXPECT_EQ(zor::InvokeCommand(*agent, ctx, CMD_CRASH, zor::Tee_secure_info{}, 0, p, &origin),
            TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  // A command other than the crashing one, so the error comes from the state of the TA and not
  // from the command.
  EXPECT_EQ(zor::InvokeCommand(*agent, ctx, CMD_NULL, zor::Tee_secure_info{}, 0, p, &origin),
            TEE_ERROR_TARGET_DEAD);
}

}  // namespace
