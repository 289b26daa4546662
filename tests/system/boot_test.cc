// Booting the gateway with the start-up program and the real normal world:
// the SMCs of a good start-up in their order, the two stages, the driver's
// start, and start-ups that fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <host_kernel/log_ring.h>
#include <tee_client_api.h>

#include "system_fixture.h"

namespace host::system_test {
namespace {

constexpr uint32_t kPoll = 0x33000000;
constexpr uint32_t kIrqNumber = 0x33000100;
constexpr uint32_t kQueueMemory = 0x33000008;
constexpr uint32_t kStartupDone = 0xB2000007;
constexpr uint32_t kStartupFailed = 0x3300000A;
const std::vector<uint32_t> kStartupFids = {kIrqNumber, kQueueMemory, kStartupDone, kStartupFailed};

using Boot_test = System_fixture;

TEST_F(Boot_test, default_description_boots_both_stages_and_the_driver_runs) {
  ASSERT_NO_FATAL_FAILURE(boot_default());
  ASSERT_TRUE(nw->wait_running(60s)) << to_string(nw->state()) << "\n" << diagnostics();

  // The gateway's start-up SMCs, each once, in this order, and no failure.
  EXPECT_EQ(fids(kStartupFids), (std::vector<uint32_t>{kIrqNumber, kQueueMemory, kStartupDone}))
      << diagnostics();
  // The queue memory answer is the normal world's.
  for (const Seen_smc &s : smc_calls(*nw))
    if (s.fid == kQueueMemory) {
      EXPECT_EQ(s.out[1], nw->queue_memory().phys);
      EXPECT_EQ(s.out[2], nw->queue_memory().size);
    }

  // The core-services stage: one signal started the loader, whose report
  // made the gateway signal again; that signal skipped the absent services
  // and reported the stage's end (without the loader, one signal did all).
  // The normal world's command 66 let the core-TEE stage signal once more,
  // and its report ended the driver's start.
  const uint64_t signals = real_loader() ? 3 : 2;
  EXPECT_TRUE(startup->wait_signals(signals, 10s)) << startup->signals() << "\n" << diagnostics();
  EXPECT_EQ(startup->signals(), signals) << diagnostics();
  EXPECT_TRUE(wait_logged("boot: stage 'core_services' is over")) << diagnostics();
  EXPECT_TRUE(wait_logged("boot: stage 'core_tee' is over")) << diagnostics();
  EXPECT_TRUE(startup->task("qvgate").valid());
  EXPECT_TRUE(startup->task("qvmap").valid());
  for (const char *absent : {"sst", "secmgr"})
    EXPECT_FALSE(startup->task(absent).valid()) << absent;
  EXPECT_EQ(startup->task("loader").valid(), real_loader());

  // The pollers reach the monitor.
  EXPECT_TRUE(wait_for_calls(*nw, kPoll, 3, 10s)) << poll_count(*nw);

  // The normal world's pool registration reached the loader's gate.
  if (loader) {
    const std::vector<uint32_t> ops = loader->ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 2u), 1) << "loader ops: " << ops.size();
  } else {
    EXPECT_TRUE(startup->task("loader").valid()) << diagnostics();
  }

  // A client of the normal world gets a context.
  TEEC_Context ctx{};
  ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
  TEEC_FinalizeContext(&ctx);
  EXPECT_EQ(nw->state(), Nw_state::running);
  EXPECT_EQ(nw->stats().driver.out_ring.overflows, 0u);
}

// A start-up that cannot go on ends with the failure SMC, never with the
// done SMC, and the normal world's driver does not start.
struct Failure_case {
  const char *name;
  // Changes the default description (and may prepare the boot directory).
  std::string (*description)(const std::filesystem::path &boot_dir);
  int64_t irq_answer;  // 0: the normal world's own answer
};

void PrintTo(const Failure_case &c, std::ostream *os) {
  *os << c.name;
}

std::string default_text() {
  return std::string(boot::default_description_text());
}

const Failure_case kFailures[] = {
    {"no_signal_gate",
     [](const std::filesystem::path &) {
       return replaced(default_text(), "  cap ned_goon_signal  signal\n", "");
     },
     0},
    {"negative_interrupt_number", [](const std::filesystem::path &) { return default_text(); }, -1},
#ifdef REPORTING_TASK
    {"service_reports_failure",
     [](const std::filesystem::path &dir) {
       std::filesystem::create_symlink(REPORTING_TASK, dir / "svc");
       std::string t = replaced(default_text(), "start qvgate\n",
                                "task bad svc\n  arg report\n  arg 1\n  cap qvgate_msg gate:qvgate_msg\n\n"
                                "start qvgate\n");
       return replaced(t, "  step start loader\n", "  step start bad\n  step start loader\n");
     },
     0},
#endif
};

class Startup_failure_test : public System_fixture, public ::testing::WithParamInterface<Failure_case> {};

TEST_P(Startup_failure_test, ends_with_the_failure_smc_and_no_done_smc) {
  const Failure_case &c = GetParam();
  const std::string text = c.description(boot_dir());
  ASSERT_NO_FATAL_FAILURE(start_normal_world(nw_config()));
  if (c.irq_answer != 0) machine.set_smc_handler(answering_irq_number(*nw, c.irq_answer));
  ASSERT_NO_FATAL_FAILURE(start_secure_side(text));

  ASSERT_TRUE(wait_for_calls(*nw, kStartupFailed, 1, 30s)) << diagnostics();
  EXPECT_FALSE(nw->wait_running(5s));
  EXPECT_EQ(nw->state(), Nw_state::failed);

  const std::vector<uint32_t> seen = fids(kStartupFids);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kStartupDone), 0) << diagnostics();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kStartupFailed), 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), kIrqNumber);
  EXPECT_EQ(seen.back(), kStartupFailed);

  // The failure is reported after a pause of about 100 ms.
  uint64_t last_before = 0, failed_at = 0;
  for (const Seen_smc &s : smc_calls(*nw)) {
    if (s.fid == kStartupFailed) {
      failed_at = s.time_us;
      break;
    }
    last_before = s.time_us;
  }
  EXPECT_GE(failed_at - last_before, 90'000u);
}

INSTANTIATE_TEST_SUITE_P(System, Startup_failure_test, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// A task that logs far more than the machine keeps: the machine holds its
// latest mebibyte, the newest line included, and not more.
TEST_F(Boot_test, a_chatty_task_keeps_only_its_latest_mebibyte_of_log) {
  ASSERT_NO_FATAL_FAILURE(boot_default());
  ASSERT_TRUE(nw->wait_running(60s)) << diagnostics();
  Task_spec spec;
  spec.program = RAW_TASK;
  spec.args = {"chatter", "20000"};  // about 2.6 MB with the per-line count
  const Task_ref t = machine.create_task(spec);
  ASSERT_TRUE(t.valid());
  ASSERT_TRUE(machine.start(t));
  ASSERT_TRUE(machine.wait_exit(t, 60s));
  const std::vector<std::string> lines = machine.log_lines(t);
  size_t bytes = 0;
  for (const std::string &l : lines)
    bytes += l.size() + kLogLineOverhead;
  EXPECT_LE(bytes, size_t(1) << 20);
  EXPECT_GE(bytes, (size_t(1) << 20) - 256);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("line 19999 ", 0), 0u) << lines.back();
  EXPECT_NE(lines.front().rfind("line 0 ", 0), 0u) << "the oldest lines went first";
  machine.release(machine.task_obj(t));
}

}  // namespace
}  // namespace host::system_test
