// Sessions to real TAs through the normal world's client API: the gateway
// relays each message record to the loader, which launches the TA, marshals
// the parameters through the TA's buffer and writes the results back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace test_zor;
using Session_test = Zor_fixture;

// CMD_VALUE_ADD answers with the sum of the two inputs in a and their product in b, so 7 and 6
// give 13 and 42. Choosing inputs whose sum and product differ also shows a swap of the two output
// fields.
TEST_F(Session_test, value_command_adds_and_multiplies) {
  Client_session s(ctx());
  uint32_t origin = 0;
  ASSERT_EQ(s.open(kTestZor, &origin), TEEC_SUCCESS) << std::hex << origin << "\n" << diagnostics();
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);

  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE));
  op.params[0].value = {7, 6};
  // The output starts with a value that is neither expected answer, so a result that is never
  // written back fails the checks below.
  op.params[1].value = {0xdeadbeef, 0xdeadbeef};
  ASSERT_EQ(s.invoke(CMD_VALUE_ADD, &op, &origin), TEEC_SUCCESS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(op.params[1].value.a, 13u);
  EXPECT_EQ(op.params[1].value.b, 42u);
  // The input stays as it was.
  EXPECT_EQ(op.params[0].value.a, 7u);
  EXPECT_EQ(op.params[0].value.b, 6u);

  // Wrapping 32-bit arithmetic in the TA.
  op.params[0].value = {0xffffffffu, 2};
  ASSERT_EQ(s.invoke(CMD_VALUE_ADD, &op, &origin), TEEC_SUCCESS);
  // The sum 0xffffffff + 2 is 0x100000001, which keeps 1 in 32 bits; the product 0x1fffffffe keeps
  // 0xfffffffe.
  EXPECT_EQ(op.params[1].value.a, 1u);
  EXPECT_EQ(op.params[1].value.b, 0xfffffffeu);
}

TEST_F(Session_test, the_ta_sees_the_parameter_types_in_its_own_coding) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZor), TEEC_SUCCESS) << diagnostics();
  struct Case {
    uint32_t teec_types;
    uint32_t ta_types;
  };
  char buf[8] = {};
  const Case cases[] = {
      {TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE), 0x0002},
      {TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_VALUE_INPUT), 0x1052},
      {TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_INOUT, TEEC_VALUE_INOUT),
       0x3762},
  };
  for (const Case &c : cases) {
    TEEC_Operation op = operation(c.teec_types);
    for (int i = 1; i < 4; ++i)
      if (TEEC_PARAM_TYPE_GET(c.teec_types, i) >= TEEC_MEMREF_TEMP_INPUT)
        op.params[i].tmpref = {buf, sizeof buf};
    uint32_t origin = 0;
    ASSERT_EQ(s.invoke(CMD_PARAM_TYPES, &op, &origin), TEEC_SUCCESS) << std::hex << c.teec_types;
    EXPECT_EQ(op.params[0].value.a, c.ta_types) << std::hex << c.teec_types;
  }
}

// Memory references in, out and in-out, and the two short-buffer answers.
struct Memref_case {
  const char *name;
  uint32_t cmd;
  std::string input;  // p0 (memref input, or the in-out buffer for REVERSE)
  size_t out_size;    // p1 memref output offered (0: no p1)
  uint32_t write_n;   // WRITE_N: p0 value a
  TEEC_Result result;
  uint32_t origin;
  std::string expect;  // p1's bytes (REVERSE: p0's) after the call
  size_t expect_size;  // the size written back
};

void PrintTo(const Memref_case &c, std::ostream *os) {
  *os << c.name;
}

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += char(kPattern(i));
  return s;
}

const Memref_case kMemrefs[] = {
    {"echo_in_to_out", CMD_MEMREF_ECHO, "hello, world", 32, 0, TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP,
     "hello, world" + std::string(20, 'x'), 12},
    {"echo_into_exact_size", CMD_MEMREF_ECHO, "12345678", 8, 0, TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP,
     "12345678", 8},
    {"reverse_in_place", CMD_MEMREF_REVERSE, "abcdef", 0, 0, TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP, "fedcba",
     6},
    // The TA's own short-buffer answer (nothing copied, the size it needs)
    // and a TA output larger than the caller's buffer both end on the way
    // back: short buffer from the TEE, the data untouched, the size needed.
    {"output_larger_than_the_buffer", CMD_WRITE_N, "", 16, 64, TEEC_ERROR_SHORT_BUFFER, TEEC_ORIGIN_TEE,
     std::string(16, 'x'), 64},
    {"echo_short_buffer_from_the_ta", CMD_MEMREF_ECHO, "0123456789", 4, 0, TEEC_ERROR_SHORT_BUFFER,
     TEEC_ORIGIN_TEE, std::string(4, 'x'), 10},
    {"output_that_fits", CMD_WRITE_N, "", 16, 16, TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP, pattern(16), 16},
};

// Each row is a test of its own, so Zor_fixture::SetUp boots a new system for it and no row sees a
// TA left by another.
class Memref_test : public Zor_fixture, public ::testing::WithParamInterface<Memref_case> {};

TEST_P(Memref_test, sizes_and_data_come_back) {
  const Memref_case &c = GetParam();
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZor), TEEC_SUCCESS) << diagnostics();

  // The row is const and shared, while REVERSE writes into its input buffer, so the call works on
  // a copy.
  std::string in = c.input;
  std::string out(c.out_size, 'x');
  TEEC_Operation op{};
  // The command decides the parameter layout. A row with a new command falls into the last branch,
  // which suits only a memref input followed by a memref output.
  if (c.cmd == CMD_MEMREF_REVERSE) {
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {in.data(), in.size()};
  } else if (c.cmd == CMD_WRITE_N) {
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].value = {c.write_n, 0};
    op.params[1].tmpref = {out.data(), out.size()};
  } else {
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {in.data(), in.size()};
    op.params[1].tmpref = {out.data(), out.size()};
  }
  uint32_t origin = 0;
  // This is EXPECT and not ASSERT so that the size and data are still compared when the answer
  // differs.
  EXPECT_EQ(s.invoke(c.cmd, &op, &origin), c.result) << diagnostics();
  EXPECT_EQ(origin, c.origin);
  if (c.cmd == CMD_MEMREF_REVERSE) {
    EXPECT_EQ(in, c.expect);
    EXPECT_EQ(op.params[0].tmpref.size, c.expect_size);
  } else {
    EXPECT_EQ(out, c.expect);
    // After a short-buffer answer this size is larger than the buffer (64 against 16, for
    // example), so it must not be used to index out.
    EXPECT_EQ(op.params[1].tmpref.size, c.expect_size);
  }
  // The session still works afterwards.
  EXPECT_EQ(s.invoke(CMD_NULL), TEEC_SUCCESS);
}

// The row's name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Session, Memref_test, ::testing::ValuesIn(kMemrefs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Session_test, sessions_share_one_launch_and_the_last_close_ends_the_ta) {
  // The fixture's warm-up has already run and ended this TA, so the destroy line is counted
  // relative to this starting value.
  const size_t destroyed = tap.count(kDestroyLine);
  Client_session a(ctx()), b(ctx());
  ASSERT_EQ(a.open(kTestZor), TEEC_SUCCESS) << diagnostics();
  EXPECT_EQ(processes(), base.processes + 1) << stats_text();
  ASSERT_EQ(b.open(kTestZor), TEEC_SUCCESS);
  EXPECT_EQ(processes(), base.processes + 1) << "a second open launched again; " << stats_text();

  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  ASSERT_EQ(b.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 2u) << "sessions open in the TA";
  // The counters include the invoke that asks for them: the first request reads 1 and the next
  // one, after a.close(), reads 2.
  EXPECT_EQ(op.params[0].value.b, 1u) << "invokes so far";

  a.close();
  EXPECT_EQ(processes(), base.processes + 1) << "the TA ended with a session left";
  ASSERT_EQ(b.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 1u);
  EXPECT_EQ(op.params[0].value.b, 2u);
  EXPECT_EQ(tap.count(kDestroyLine), destroyed);

  b.close();
  // The line is waited for, since it may reach the tap after close() has returned. No extra UUID
  // is allowed for below because the warm-up used the same one.
  EXPECT_TRUE(tap.wait_count(kDestroyLine, destroyed + 1, 10s)) << "TA_DestroyEntryPoint did not run";
  EXPECT_TRUE(wait_objects_back()) << stats_text();

  // The next open starts a fresh instance.
  Client_session c(ctx());
  ASSERT_EQ(c.open(kTestZor), TEEC_SUCCESS);
  EXPECT_EQ(processes(), base.processes + 1);
  ASSERT_EQ(c.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 1u);
  // A surviving instance would answer 3 here, so 1 proves that the TA was launched anew.
  EXPECT_EQ(op.params[0].value.b, 1u) << "the counters of the old instance";
  c.close();
  EXPECT_TRUE(wait_objects_back()) << stats_text();
}

TEST_F(Session_test, a_kept_alive_ta_outlives_its_sessions) {
  const size_t destroyed = tap.count(kDestroyLine);
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  {
    // The inner block ends this session through its destructor, before the process count is
    // checked.
    Client_session s(ctx());
    ASSERT_EQ(s.open(kTestZorKeep), TEEC_SUCCESS) << diagnostics();
    ASSERT_EQ(s.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[0].value.b, 1u);
  }
  EXPECT_EQ(processes(), base.processes + 1) << "the kept-alive TA ended with its last session";
  Client_session again(ctx());
  ASSERT_EQ(again.open(kTestZorKeep), TEEC_SUCCESS);
  EXPECT_EQ(processes(), base.processes + 1);
  ASSERT_EQ(again.invoke(CMD_COUNTERS, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].value.a, 1u);
  // The session count is back to 1 while the invoke count has gone on to 2, which only the same
  // instance can give. There is no wait_objects_back() at the end, because the TA is meant to be
  // still running.
  EXPECT_EQ(op.params[0].value.b, 2u) << "not the same instance";
  again.close();
  EXPECT_EQ(tap.count(kDestroyLine), destroyed);
}

TEST_F(Session_test, an_open_refused_by_the_ta_leaves_no_session_and_no_task) {
  Client_session s(ctx());
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  // The TA reads this value during the open and refuses. It must be launched to do so, hence the
  // check that its task ends although no session was ever made.
  op.params[0].value = {kRefuseOpen, 0};
  uint32_t origin = 0;
  EXPECT_EQ(s.open(kTestZor, &origin, &op), kOpenRefused) << diagnostics();
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_FALSE(s.is_open());
  EXPECT_TRUE(wait_objects_back()) << "the TA started for the open still runs; " << stats_text();
}

TEST_F(Session_test, an_unknown_uuid_is_not_found_by_the_tee) {
  Client_session s(ctx());
  uint32_t origin = 0;
  EXPECT_EQ(s.open(kNoSuchTa, &origin), TEEC_ERROR_ITEM_NOT_FOUND) << diagnostics();
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_GE(loader_logged("open ta failed"), 1u) << diagnostics();
  // The loader keeps a semaphore even for a UUID it could not find, so one extra is tolerated.
  EXPECT_TRUE(wait_objects_back(1)) << stats_text();
}

// The normal world cannot use up the loader's zor_mutex table with UUIDs
// that name no TA: after 300 of them a TA not used before still opens, and
// the loader keeps no semaphore for any of them.
TEST_F(Session_test, unknown_uuids_leave_no_zor_mutex_and_an_unused_ta_still_opens) {
  size_t not_found = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    TEEC_UUID u = ta_uuid(kNoSuchTa);
    std::memcpy(u.clockSeqAndNode, &i, sizeof i);
    TEEC_Session s{};
    uint32_t origin = 0;
    const TEEC_Result r = TEEC_OpenSession(ctx().get(), &s, &u, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
    if (r == TEEC_ERROR_ITEM_NOT_FOUND && origin == TEEC_ORIGIN_TEE) ++not_found;
  }
  EXPECT_EQ(not_found, 300u) << diagnostics();
  EXPECT_EQ(loader_logged("zor_mutex table full"), 0u);
  EXPECT_TRUE(wait_objects_back(0)) << "semaphores of unknown UUIDs stayed; " << stats_text();
  Client_session s(ctx());
  uint32_t origin = 0;
  EXPECT_EQ(s.open(kTestZorClient2, &origin), TEEC_SUCCESS) << std::hex << origin << "\n" << diagnostics();
}

TEST_F(Session_test, the_normal_world_caller_is_kind_zero_with_a_zero_uuid) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZor), TEEC_SUCCESS) << diagnostics();
  uint8_t info[20];
  std::memset(info, 0x5a, sizeof info);
  TEEC_Operation op = operation(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
  op.params[0].tmpref = {info, sizeof info};
  ASSERT_EQ(s.invoke(CMD_CALLER_INFO, &op), TEEC_SUCCESS);
  EXPECT_EQ(op.params[0].tmpref.size, 20u);
  for (size_t i = 0; i < sizeof info; ++i)
    EXPECT_EQ(info[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace host::system_test
