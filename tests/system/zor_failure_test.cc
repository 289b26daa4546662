// TAs that fail: one that faults in an invoke, one that ignores QUIT, and
// images that cannot be launched, seen from a normal-world client.
#include <gtest/gtest.h>

#include <string>

#include "zor_fixture.h"

namespace host::system_test {
namespace {

using namespace test_zor;
using Failure_test = Zor_fixture;

TEST_F(Failure_test, a_ta_that_faults_answers_target_dead_and_is_ended) {
  const size_t destroyed = tap.count(kDestroyLine);
  Client_session s(ctx()), other(ctx());
  ASSERT_EQ(s.open(kTestZor), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(other.open(kTestZor), TEEC_SUCCESS);
  uint32_t origin = 0;
  EXPECT_EQ(s.invoke(CMD_CRASH, nullptr, &origin), TEEC_ERROR_TARGET_DEAD) << diagnostics();
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  // Every later request on the crashed TA, from any session, is answered alike.
  EXPECT_EQ(other.invoke(CMD_NULL, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(s.invoke(CMD_NULL, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);

  s.close();
  other.close();
  EXPECT_TRUE(wait_objects_back()) << "the crashed TA was not ended; " << stats_text();
  // Its exit ran the destroy entry point (the crash handler's exit sequence).
  EXPECT_TRUE(tap.wait_count(kDestroyLine, destroyed + 1, 5s));

  // A new open starts a working instance.
  Client_session again(ctx());
  ASSERT_EQ(again.open(kTestZor), TEEC_SUCCESS);
  EXPECT_EQ(again.invoke(CMD_NULL), TEEC_SUCCESS);
}

TEST_F(Failure_test, a_kept_alive_ta_that_faults_gives_up_its_keep_alive_once) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZorKeep), TEEC_SUCCESS) << diagnostics();
  uint32_t origin = 0;
  EXPECT_EQ(s.invoke(CMD_CRASH, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(s.invoke(CMD_NULL, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);
  EXPECT_GE(loader_logged("keep alive ta crash,enable to reboot"), 2u) << diagnostics();
  EXPECT_EQ(processes(), base.processes + 1) << "the session still holds the TA";
  s.close();
  EXPECT_TRUE(wait_objects_back(1)) << "the crashed kept-alive TA outlived its last session; "
                                    << stats_text();
}

TEST_F(Failure_test, a_ta_that_ignores_quit_is_killed_and_the_kill_is_logged) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZorNoquit), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.invoke(CMD_NULL), TEEC_SUCCESS);
  EXPECT_EQ(processes(), base.processes + 1);
  s.close();  // waits about one second for the exit, then kills
  EXPECT_EQ(loader_logged("ZOR[" + ta_hex(kTestZorNoquit) + "] not responses to QUIT cmd, kill it..."), 1u)
      << diagnostics();
  EXPECT_TRUE(wait_objects_back(1)) << stats_text();
}

// Images that cannot be launched: not found, with the launch's own reason.
struct Launch_case {
  const char *name;
  uint8_t ta;
  const char *reason;  // in the loader's log or on its error stream
};

void PrintTo(const Launch_case &c, std::ostream *os) {
  *os << c.name;
}

const Launch_case kLaunchFailures[] = {
    {"record_names_another_uuid", kTestZorWrongUuid, "TA UUID not match."},
    {"not_an_elf_file", kNotElf, "not an ELF binary"},
    {"a_32_bit_elf_file", kElf32, "not an 64 bit ELF binary"},
};

class Launch_failure_test : public Zor_fixture, public ::testing::WithParamInterface<Launch_case> {};

TEST_P(Launch_failure_test, open_is_not_found_and_the_reason_is_logged) {
  const Launch_case &c = GetParam();
  const size_t failed = loader_logged("launch ta failed");
  Client_session s(ctx());
  uint32_t origin = 0;
  EXPECT_EQ(s.open(c.ta, &origin), TEEC_ERROR_ITEM_NOT_FOUND) << diagnostics();
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(loader_logged("launch ta failed"), failed + 1) << diagnostics();
  EXPECT_TRUE(tap.wait_count(c.reason, 1, 5s) || loader_logged(c.reason) > 0) << diagnostics();
  EXPECT_TRUE(wait_objects_back(1)) << stats_text();

  // The loader goes on serving.
  Client_session good(ctx());
  EXPECT_EQ(good.open(kTestZor), TEEC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Failure, Launch_failure_test, ::testing::ValuesIn(kLaunchFailures),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host::system_test
