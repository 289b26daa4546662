// TAs that fail: one that faults in an invoke, one that ignores QUIT, and
// images that cannot be launched, seen from a normal-world client.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child_processes.h"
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

// The process of the running TA `ta` (a child of this process whose
// program name names the TA); 0 when there is none.
pid_t ta_pid(uint8_t ta) {
  const std::string name = "ta_ns/" + ta_hex(ta);
  for (const Child_process &c : child_processes(::getpid())) {
    if (c.state == 'Z') continue;
    std::ifstream cmd("/proc/" + std::to_string(c.pid) + "/cmdline");
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    if (argv0 == name) return c.pid;
  }
  return 0;
}

// A kept-alive TA killed from outside (as an out-of-memory killer would)
// is seen as ended: a session on it fails at once, and the next open starts
// it afresh; what the dead instance held is given back.
TEST_F(Failure_test, a_kept_alive_ta_killed_from_outside_is_started_afresh) {
  Client_session s(ctx());
  ASSERT_EQ(s.open(kTestZorKeep), TEEC_SUCCESS) << diagnostics();
  ASSERT_EQ(s.invoke(CMD_NULL), TEEC_SUCCESS);
  const kernel::Stats running = settled_stats();
  const pid_t pid = ta_pid(kTestZorKeep);
  ASSERT_GT(pid, 0) << "no process of the kept-alive TA";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_processes(base.processes)) << "the killed TA did not end";

  uint32_t origin = 0;
  EXPECT_NE(s.invoke(CMD_NULL, nullptr, &origin), TEEC_SUCCESS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  s.close();

  const auto started = std::chrono::steady_clock::now();
  Client_session again(ctx());
  ASSERT_EQ(again.open(kTestZorKeep, &origin), TEEC_SUCCESS) << std::hex << origin << "\n" << diagnostics();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(again.invoke(CMD_NULL), TEEC_SUCCESS);
  EXPECT_GE(loader_logged("ZOR[" + ta_hex(kTestZorKeep) + "] ended without exit report"), 1u);
  again.close();
  // One instance again, and nothing of the dead one.
  const kernel::Stats now = settled_stats();
  EXPECT_TRUE(same_objects(now, running))
      << stats_text() << "; with the first instance: processes " << running.processes << " gates "
      << running.gates << " semaphores " << running.semaphores;
  EXPECT_GT(ta_pid(kTestZorKeep), 0);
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
