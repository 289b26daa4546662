// TA-to-TA sessions from the normal world's point of view: test_zor_client,
// invoked by a normal-world client, opens sessions and bridges to test_zor
// through the loader's "ta_manager", and probes that service with raw
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <test_zor_client_cmds.h>

#include "zor_fixture.h"

namespace host::system_test {
namespace {

namespace zc = test_zor_client;
using test_zor::CMD_COUNTERS;

class Ta2ta_test : public Zor_fixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base class returns only from the base class's SetUp(), so the macro
    // is needed to stop here too, before ctx() and base are used.
    ASSERT_NO_FATAL_FAILURE(Zor_fixture::SetUp());
    client_ = std::make_unique<Client_session>(ctx());
    ASSERT_EQ(client_->open(kTestZorClient), TEEC_SUCCESS) << diagnostics();
    // Computed from the baseline and not measured: the baseline plus the one process of the client
    // TA.
    with_client = base.processes + 1;
  }
  void TearDown() override {
    // The session was made from ctx(), so it goes before the base class takes its part down.
    client_.reset();
    Zor_fixture::TearDown();
  }
  Client_session &client() { return *client_; }

  // Invokes test_zor_client with one value input and one value output
  // (p0, p1); the value output p1 comes back in *out.
  TEEC_Result call_values(uint32_t cmd, uint32_t t0, uint32_t t1, TEEC_Value in, TEEC_Value *out = nullptr,
                          uint32_t *origin = nullptr) {
    TEEC_Operation op = operation(TEEC_PARAM_TYPES(t0, t1, TEEC_NONE, TEEC_NONE));
    op.params[0].value = in;
    TEEC_Result r = client().invoke(cmd, &op, origin);
    if (out) *out = t1 == TEEC_VALUE_OUTPUT ? op.params[1].value : op.params[0].value;
    return r;
  }
  // A probe with one value output: the reply label it reports.
  int32_t probe(uint32_t cmd) {
    TEEC_Value v{};
    EXPECT_EQ(call_values(cmd, TEEC_VALUE_OUTPUT, TEEC_NONE, {}, &v), TEEC_SUCCESS) << cmd;
    return int32_t(v.a);
  }
  TEEC_Result hold(uint32_t cmd, uint32_t slot, TEEC_Value *p3 = nullptr) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
    if (cmd == zc::CMD_HOLD_CLOSE)
      op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value = {slot, 0};
    TEEC_Result r = client().invoke(cmd, &op);
    if (p3) *p3 = op.params[3].value;
    return r;
  }
  TEEC_Value hold_counters(uint32_t slot) {
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT));
    op.params[0].value = {slot, 0};
    EXPECT_EQ(client().invoke(zc::CMD_HOLD_COUNTERS, &op), TEEC_SUCCESS);
    return op.params[1].value;
  }

  size_t with_client = 0;  // task processes while only the client TA runs

 private:
  std::unique_ptr<Client_session> client_;
};

// The inputs 5 and 4 come back as their sum, 9, and their product, 20, so neither output can be an
// input echoed unchanged.
TEST_F(Ta2ta_test, the_client_ta_calls_test_zor_with_values) {
  TEEC_Operation op =
      operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].value = {5, 4};
  uint32_t origin = 0;
  ASSERT_EQ(client().invoke(zc::CMD_CALL_VALUE_ADD, &op, &origin), TEEC_SUCCESS) << diagnostics();
  // This origin belongs to the outer call, from the normal world to the client TA; the one in p3
  // is what the client TA saw on its own call to test_zor.
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(op.params[1].value.a, 9u);
  EXPECT_EQ(op.params[1].value.b, 20u);
  EXPECT_EQ(op.params[3].value.a, TEEC_ORIGIN_TRUSTED_APP) << "origin of test_zor's answer";
  // The client's session to test_zor is closed again: test_zor ends.
  EXPECT_TRUE(wait_processes(with_client)) << stats_text();
}

TEST_F(Ta2ta_test, the_client_ta_passes_memory_references_on) {
  std::string in = "through two TAs", out(32, '.');
  TEEC_Operation op = operation(
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].tmpref = {in.data(), in.size()};
  op.params[1].tmpref = {out.data(), out.size()};
  ASSERT_EQ(client().invoke(zc::CMD_CALL_MEMREF_ECHO, &op), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(op.params[1].tmpref.size, in.size());
  EXPECT_EQ(out.substr(0, in.size()), in);

  // Too small for the echo: short buffer and the size needed.
  std::string small(4, '.');
  op.params[1].tmpref = {small.data(), small.size()};
  EXPECT_EQ(client().invoke(zc::CMD_CALL_MEMREF_ECHO, &op), TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(op.params[1].tmpref.size, in.size());
  EXPECT_EQ(small, "....");

  std::string io = "abcdefg";
  op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].tmpref = {io.data(), io.size()};
  ASSERT_EQ(client().invoke(zc::CMD_CALL_MEMREF_REVERSE, &op), TEEC_SUCCESS);
  EXPECT_EQ(io, "gfedcba");
  EXPECT_EQ(op.params[0].tmpref.size, io.size());
}

// A caller record: u32 kind, then the caller's TEE_UUID in its native layout.
struct Caller {
  uint32_t kind;
  uint8_t uuid[16];
};

// Taking the array by reference fixes its length at 4 + 16 = 20 bytes at compile time. The fields
// are copied out because a byte array need not be aligned for a uint32_t.
Caller caller_of(const uint8_t (&raw)[20]) {
  Caller c{};
  std::memcpy(&c.kind, raw, 4);
  std::memcpy(c.uuid, raw + 4, 16);
  return c;
}

// test_zor_client's UUID as a TEE_UUID in memory (little-endian fields).
const uint8_t kClientUuidNative[16] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                                       0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x81};

TEST_F(Ta2ta_test, callers_are_the_normal_world_or_the_calling_ta) {
  uint8_t raw[20];
  TEEC_Operation op =
      operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].tmpref = {raw, sizeof raw};
  ASSERT_EQ(client().invoke(zc::CMD_CALL_CALLER_INFO, &op), TEEC_SUCCESS) << diagnostics();
  Caller c = caller_of(raw);
  EXPECT_EQ(c.kind, 1u) << "test_zor invoked by a TA";
  EXPECT_EQ(0, std::memcmp(c.uuid, kClientUuidNative, 16));

  op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  op.params[0].tmpref = {raw, sizeof raw};
  std::memset(raw, 0x77, sizeof raw);
  ASSERT_EQ(client().invoke(zc::CMD_OWN_CALLER_INFO, &op), TEEC_SUCCESS);
  c = caller_of(raw);
  EXPECT_EQ(c.kind, 0u) << "the client TA invoked by the normal world";
  const uint8_t zero[16] = {};
  EXPECT_EQ(0, std::memcmp(c.uuid, zero, 16));

  // A TA that claims to be the normal world is seen as a TA.
  op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].tmpref = {raw, sizeof raw};
  ASSERT_EQ(client().invoke(zc::CMD_RAW_INVOKE_KIND0, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, TEEC_SUCCESS) << "the raw invoke";
  EXPECT_EQ(caller_of(raw).kind, 1u);
}

// The crash must reach the normal world as an ordinary error, leave the client TA running, and not
// keep a later call from starting a new test_zor.
TEST_F(Ta2ta_test, a_target_that_crashes_answers_target_dead_and_the_caller_goes_on) {
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
  EXPECT_EQ(client().invoke(zc::CMD_CALL_CRASH, &op), TEEC_ERROR_TARGET_DEAD) << diagnostics();
  EXPECT_EQ(op.params[3].value.a, TEEC_ORIGIN_TEE);
  // The stage tells that the open had succeeded and the invoke was what failed.
  EXPECT_EQ(op.params[3].value.b, zc::kStageInvoke);
  EXPECT_EQ(client().invoke(zc::CMD_NULL), TEEC_SUCCESS) << "the caller did not survive";
  EXPECT_TRUE(wait_processes(with_client)) << "the crashed target still runs; " << stats_text();
  // A new call starts test_zor afresh.
  op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].value = {2, 3};
  EXPECT_EQ(client().invoke(zc::CMD_CALL_VALUE_ADD, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 5u);
}

TEST_F(Ta2ta_test, opens_of_itself_and_of_unknown_tas_fail_at_once) {
  struct Case {
    const char *name;
    uint8_t ta;
    TEEC_Result result;
  };
  const Case cases[] = {{"itself", kTestZorClient, TEEC_ERROR_ACCESS_DENIED},
                        {"unknown", kNoSuchTa, TEEC_ERROR_ITEM_NOT_FOUND}};
  for (const Case &c : cases) {
    // The TEE_UUID of the target, in its native layout.
    uint8_t u[16];
    std::memcpy(u, kClientUuidNative, 16);
    u[15] = c.ta;
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
    op.params[0].tmpref = {u, sizeof u};
    EXPECT_EQ(client().invoke(zc::CMD_OPEN_UUID, &op), c.result) << c.name << "\n" << diagnostics();
  }
  EXPECT_EQ(client().invoke(zc::CMD_NULL), TEEC_SUCCESS);
  EXPECT_TRUE(wait_processes(with_client)) << stats_text();
}

// Every UUID a TA opens gets a zor_mutex in the loader, also one that names
// no TA; the table stops at 256 UUIDs, and from then on an open of a new
// UUID fails at once with TEE_ERROR_GENERIC while known UUIDs still work.
TEST_F(Ta2ta_test, the_loaders_zor_mutex_table_stops_at_256_uuids) {
  size_t not_found = 0, refused = 0;
  bool refused_then_found = false;
  for (uint32_t i = 0; i < 300; ++i) {
    uint8_t u[16] = {0xa5, 0x5a, 0x10, 0x0c};  // no such TA
    std::memcpy(u + 12, &i, sizeof i);
    TEEC_Operation op =
        operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT));
    op.params[0].tmpref = {u, sizeof u};
    const TEEC_Result r = client().invoke(zc::CMD_OPEN_UUID, &op);
    if (r == TEEC_ERROR_ITEM_NOT_FOUND) {
      ++not_found;
      refused_then_found = refused_then_found || refused > 0;
    } else {
      ASSERT_EQ(r, TEEC_ERROR_GENERIC) << "open " << i << "\n" << diagnostics();
      ++refused;
    }
  }
  // test_zor_client and test_zor's own entries may be in the table already.
  EXPECT_LE(not_found, 256u);
  EXPECT_GE(not_found, 250u);
  EXPECT_EQ(not_found + refused, 300u);
  EXPECT_FALSE(refused_then_found) << "a refused open was followed by a new entry";
  EXPECT_GE(loader_logged("zor_mutex table full"), 1u) << diagnostics();
  // A UUID the table holds still works.
  TEEC_Operation op =
      operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT));
  op.params[0].value = {2, 3};
  EXPECT_EQ(client().invoke(zc::CMD_CALL_VALUE_ADD, &op), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(op.params[1].value.a, 5u);
}

// Counts sessions as well as processes: the two held slots and the direct session make 3 sessions
// in a single test_zor process, and after two closes 1 session still keeps it running.
TEST_F(Ta2ta_test, held_sessions_and_a_normal_world_session_share_one_instance) {
  ASSERT_EQ(hold(zc::CMD_HOLD_OPEN, 0), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(processes(), with_client + 1);
  ASSERT_EQ(hold(zc::CMD_HOLD_OPEN, 1), TEEC_SUCCESS);
  EXPECT_EQ(processes(), with_client + 1) << "a second session launched again";

  // This session comes straight from the normal world and does not pass through the client TA.
  Client_session direct(ctx());
  ASSERT_EQ(direct.open(kTestZor), TEEC_SUCCESS);
  EXPECT_EQ(processes(), with_client + 1) << "the normal world's session launched again";
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(direct.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 3u) << "sessions in test_zor";
  // The same count read over a held session shows that both paths reach the same instance.
  EXPECT_EQ(hold_counters(1).a, 3u);

  ASSERT_EQ(hold(zc::CMD_HOLD_CLOSE, 0), TEEC_SUCCESS);
  direct.close();
  EXPECT_EQ(processes(), with_client + 1) << "test_zor ended with a held session left";
  // Slot 1 is the one left, as slot 0 and the direct session are closed: 3 - 2 = 1.
  EXPECT_EQ(hold_counters(1).a, 1u);
  ASSERT_EQ(hold(zc::CMD_HOLD_CLOSE, 1), TEEC_SUCCESS);
  // The end of a process is waited for, while a process that must still be there is checked with a
  // plain processes().
  EXPECT_TRUE(wait_processes(with_client)) << "test_zor outlived its last session; " << stats_text();
}

// The held session is left open on purpose: no CMD_HOLD_CLOSE is sent, so test_zor can end only as
// a result of the client's end.
TEST_F(Ta2ta_test, closing_the_client_ends_the_target_it_held) {
  ASSERT_EQ(hold(zc::CMD_HOLD_OPEN, 0), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(processes(), with_client + 1);
  client().close();
  EXPECT_TRUE(wait_objects_back(1)) << "the client or its target still runs; " << stats_text();
}

// p0 names the client TA's bridge slot, 0 or 1, and p1 brings back the reply label, 0 on success.
// The invoke itself returns TEEC_SUCCESS even when the label is an error, so both are checked.
TEST_F(Ta2ta_test, two_bridges_keep_the_target_until_both_close) {
  TEEC_Value v{};
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_OPEN, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), 0) << "bridge 0";
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_OPEN, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {1, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), 0) << "bridge 1";
  EXPECT_EQ(processes(), with_client + 1);

  ASSERT_EQ(call_values(zc::CMD_BRIDGE_CLOSE, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), 0);
  EXPECT_EQ(processes(), with_client + 1) << "the target ended with a bridge left";
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_CLOSE, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), -2) << "a bridge closed twice";
  // The 0 for slot 1 also shows that the repeated close of slot 0 did not take this bridge down.
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_CLOSE, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {1, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), 0);
  EXPECT_TRUE(wait_processes(with_client)) << stats_text();
}

// A bridge belongs to the TA that opened it: another TA that names its
// handle is told there is no such bridge, and the owner still closes it.
TEST_F(Ta2ta_test, a_ta_cannot_close_another_tas_bridge) {
  Client_session other(ctx());
  ASSERT_EQ(other.open(kTestZorClient2), TEEC_SUCCESS) << diagnostics();
  TEEC_Value v{};
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_OPEN, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0, 0}, &v), TEEC_SUCCESS);
  ASSERT_EQ(int32_t(v.a), 0) << diagnostics();
  // Kept because later calls overwrite v. The handle has to be nonzero for the foreign close below
  // to name a real bridge.
  const uint32_t handle = v.b;
  ASSERT_NE(handle, 0u);

  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].value = {handle, 0};
  ASSERT_EQ(other.invoke(zc::CMD_PROBE_CLOSE_HANDLE, &op), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(op.params[1].value.a), -2) << "another TA closed the bridge";
  // Two processes on top of with_client: the second client TA and test_zor, which the bridge still
  // holds.
  EXPECT_EQ(processes(), with_client + 2) << "the bridge's target ended";

  // The owner closes by its slot number, not by the handle. The 0 proves that the bridge outlived
  // the other TA's attempt.
  ASSERT_EQ(call_values(zc::CMD_BRIDGE_CLOSE, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0, 0}, &v), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), 0) << "the owner's close";
  // The second client TA has to go as well before the count can fall back to with_client.
  other.close();
  EXPECT_TRUE(wait_processes(with_client)) << stats_text();
}

// Each probe reports the label of a refused request, and the exact value matters: a request
// refused for another reason would give another label.
TEST_F(Ta2ta_test, the_ta_manager_refuses_what_is_not_the_callers) {
  EXPECT_EQ(probe(zc::CMD_PROBE_FOREIGN_SOURCE), -22) << diagnostics();
  EXPECT_EQ(probe(zc::CMD_PROBE_GET_TA_SERVICE), -2);
  EXPECT_EQ(probe(zc::CMD_PROBE_UNKNOWN_OP), -38);

  TEEC_Value v{};
  // The client TA has opened no bridge in this test, so no number is a handle of its own.
  ASSERT_EQ(call_values(zc::CMD_PROBE_CLOSE_HANDLE, TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, {0x1234, 0}, &v),
            TEEC_SUCCESS);
  EXPECT_EQ(int32_t(v.a), -2) << "closing a handle that is not the caller's";

  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  // Two labels come back: a for opening the bridge and b for the bind. The test checks a for 0 so
  // that a negative b cannot stem from a bridge that never opened; for b any negative label will
  // do.
  ASSERT_EQ(client().invoke(zc::CMD_PROBE_BIND, &op), TEEC_SUCCESS);
  EXPECT_EQ(int32_t(op.params[0].value.a), 0) << "the bridge for the bind attempt";
  EXPECT_LT(int32_t(op.params[0].value.b), 0) << "a bind on a gate from OPEN_BRIDGE succeeded";

  // After all the refusals the client TA must still answer, and no target may be left running.
  EXPECT_EQ(client().invoke(zc::CMD_NULL), TEEC_SUCCESS);
  EXPECT_TRUE(wait_processes(with_client)) << stats_text();
}

}  // namespace
}  // namespace host::system_test
