// The step sequencer: which step runs at the n-th signal of a stage.
#include <host_boot/sequencer.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <host_boot/parse.h>
#include <qv_pf_log.h>

namespace host::boot {
namespace {

// Records what the sequencer asked for. Tasks named in `missing` have no
// program, those in `broken` fail to start; reports fail while
// `report_error` is nonzero.
class Fake_actions : public Step_actions {
 public:
  // The call is recorded before the outcome is chosen, so attempts on absent or broken tasks show
  // up in `calls` as well. The text returned with a failure, a path or a reason, is what the tests
  // later look for in the log.
  Start_result start_task(const Task_spec &t) override {
    calls.push_back("start " + t.name);
    if (missing.count(t.name)) return {Start_result::Outcome::missing, "/boot/" + t.program};
    if (broken.count(t.name)) return {Start_result::Outcome::failed, "no memory"};
    return {Start_result::Outcome::started, {}};
  }
  // Code and status are recorded in decimal, so "report msg 68 5" reads the same in the
  // description and in `calls`. Zero means success.
  long report(const Step_spec &s) override {
    calls.push_back("report " + s.target + " " + std::to_string(s.code) + " " + std::to_string(s.status));
    return report_error;
  }

  std::vector<std::string> calls;
  std::set<std::string> missing, broken;
  long report_error = 0;
};

struct Logged {
  int level;
  std::string line;
};

class Sequencer_test : public ::testing::Test {
 protected:
  void load(const char *text) {
    Parse_result r = parse_description(text);
    ASSERT_TRUE(r.is_ok()) << r.error().to_string();
    d_ = std::move(r).take();
    // The sequencer works on the fixture's own d_ and actions_, so a test may change `missing`,
    // `broken` or `report_error` after load() and still affect later signals. The description is
    // moved into d_ first for the same reason.
    seq_ = std::make_unique<Sequencer>(d_, actions_, [this](int level, const std::string &l) {
      log_.push_back({level, l});
    });
  }
  // Takes the calls made since the last look.
  std::vector<std::string> calls() { return std::exchange(actions_.calls, {}); }
  bool logged(int level, const std::string &part) const {
    for (const Logged &l : log_)
      if (l.level == level && l.line.find(part) != std::string::npos) return true;
    return false;
  }

  Description d_;
  Fake_actions actions_;
  std::vector<Logged> log_;
  // Declared last and so destroyed first, while the description, the actions and the log that its
  // callback writes to still exist.
  std::unique_ptr<Sequencer> seq_;
};

using V = std::vector<std::string>;
using O = Signal_result::Outcome;

// Stage 0 has four steps and stage 1 has one, so five signals use up everything when all programs
// are present. gw lies outside the stages and takes no signal.
constexpr const char *kTwoStages =
    "gate msg\n"
    "task gw gw\n"
    "task a progA\n"
    "task b progB\n"
    "task c progC\n"
    "start gw\n"
    "stage services\n"
    "  step start a\n"
    "  step start b\n"
    "  step start c\n"
    "  step report msg 67\n"
    "stage tee\n"
    "  step report msg 68 5\n";

TEST_F(Sequencer_test, each_signal_runs_the_next_step_then_the_next_stage) {
  load(kTwoStages);
  EXPECT_EQ(seq_->start_fixed(), 1u);
  EXPECT_EQ(calls(), V{"start gw"});

  struct Expect {
    V calls;
    O outcome;
    size_t stage;
  };
  const Expect want[] = {
      {{"start a"}, O::started, 0},          {{"start b"}, O::started, 0},
      {{"start c"}, O::started, 0},          {{"report msg 67 0"}, O::reported, 0},
      {{"report msg 68 5"}, O::reported, 1},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    Signal_result r = seq_->on_signal();
    EXPECT_EQ(calls(), want[i].calls) << "signal " << i + 1;
    EXPECT_EQ(r.outcome, want[i].outcome) << "signal " << i + 1;
    EXPECT_EQ(r.stage, want[i].stage) << "signal " << i + 1;
    EXPECT_EQ(r.skipped, 0u);
  }
  EXPECT_TRUE(seq_->done());
  EXPECT_TRUE(logged(QV_LOG_PROGRESS, "stage 'services' is over"));
  EXPECT_TRUE(logged(QV_LOG_PROGRESS, "stage 'tee' is over"));
}

TEST_F(Sequencer_test, absent_program_is_logged_and_the_same_signal_runs_the_next_step) {
  load(kTwoStages);
  actions_.missing = {"b"};
  (void)seq_->start_fixed();
  (void)calls();

  Signal_result r1 = seq_->on_signal();
  EXPECT_EQ(calls(), V{"start a"});
  EXPECT_EQ(r1.steps, std::vector<size_t>{0});

  Signal_result r2 = seq_->on_signal();
  EXPECT_EQ(calls(), (V{"start b", "start c"}));
  EXPECT_EQ(r2.outcome, O::started);
  EXPECT_EQ(r2.steps, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(r2.skipped, 1u);
  EXPECT_TRUE(
      logged(QV_LOG_WARN, "stage 'services' step 2/4: task 'b' skipped: program absent (/boot/progB)"));

  Signal_result r3 = seq_->on_signal();
  EXPECT_EQ(calls(), V{"report msg 67 0"});
  EXPECT_EQ(r3.outcome, O::reported);
  EXPECT_EQ(seq_->stage(), 1u);
}

TEST_F(Sequencer_test, all_programs_absent_leaves_the_report_for_the_first_signal) {
  // What the default description does while no service is built.
  load(kTwoStages);
  actions_.missing = {"gw", "a", "b", "c"};
  EXPECT_EQ(seq_->start_fixed(), 0u);
  EXPECT_TRUE(logged(QV_LOG_WARN, "task 'gw' skipped: program absent"));
  (void)calls();

  // One signal passes over steps 0 to 2 and goes on until something runs, here the report. The
  // stage is then finished, so the result names stage 0 while stage() already gives 1.
  Signal_result r = seq_->on_signal();
  EXPECT_EQ(calls(), (V{"start a", "start b", "start c", "report msg 67 0"}));
  EXPECT_EQ(r.outcome, O::reported);
  EXPECT_EQ(r.skipped, 3u);
  EXPECT_EQ(r.stage, 0u);
  EXPECT_EQ(seq_->stage(), 1u);  // the next signal is the core-TEE stage's
}

TEST_F(Sequencer_test, stage_whose_remaining_steps_are_skipped_runs_out_and_the_next_signal_moves_on) {
  load(
      "gate msg\ntask a a\ntask b b\n"
      "stage one\n step start a\n step start b\n"
      "stage two\n step report msg 68\n");
  actions_.missing = {"b"};
  EXPECT_EQ(seq_->on_signal().outcome, O::started);
  Signal_result r = seq_->on_signal();
  EXPECT_EQ(r.outcome, O::ran_out);
  EXPECT_EQ(r.stage, 0u);
  EXPECT_TRUE(logged(QV_LOG_WARN, "stage 'one': no step left to run for signal 2"));
  (void)calls();
  // The stage boundary is not crossed within a signal.
  Signal_result r3 = seq_->on_signal();
  EXPECT_EQ(r3.stage, 1u);
  EXPECT_EQ(calls(), V{"report msg 68 0"});
}

TEST_F(Sequencer_test, signals_after_the_last_stage_run_nothing_and_are_counted) {
  load("gate msg\nstage only\n step report msg 67\n");
  EXPECT_EQ(seq_->on_signal().outcome, O::reported);
  (void)calls();
  for (int i = 0; i < 3; ++i) {
    Signal_result r = seq_->on_signal();
    EXPECT_EQ(r.outcome, O::no_more_steps);
    EXPECT_TRUE(r.steps.empty());
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(seq_->signals(), 4u);
  // The two numbers differ because signal 4 counts from the start, while the 3 in brackets counts
  // only those after the report that ended the last stage.
  EXPECT_TRUE(logged(QV_LOG_WARN, "signal 4 after the last stage: nothing to run (3 such signals)"));
}

TEST_F(Sequencer_test, description_without_stages_has_nothing_for_any_signal) {
  load("task a a\nstart a\n");
  // With no stage to work through, the sequence is finished before the first signal, although the
  // task with a start line is still there for start_fixed.
  EXPECT_TRUE(seq_->done());
  EXPECT_EQ(seq_->on_signal().outcome, O::no_more_steps);
}

TEST_F(Sequencer_test, failed_start_ends_the_signal_and_consumes_the_step) {
  load(kTwoStages);
  actions_.broken = {"a"};
  (void)seq_->start_fixed();
  (void)calls();
  Signal_result r = seq_->on_signal();
  // A failed start is treated differently from an absent program: the signal stops here instead of
  // trying b. The step is used up all the same, so the next signal starts b and does not retry a.
  EXPECT_EQ(r.outcome, O::failed);
  EXPECT_EQ(calls(), V{"start a"});
  EXPECT_TRUE(logged(QV_LOG_ERROR, "task 'a' failed to start: no memory"));
  EXPECT_EQ(seq_->on_signal().outcome, O::started);
  EXPECT_EQ(calls(), V{"start b"});
}

TEST_F(Sequencer_test, failed_report_is_logged_and_the_stage_still_ends) {
  load("gate msg\nstage one\n step report msg 67\nstage two\n step report msg 68\n");
  actions_.report_error = -2004;
  Signal_result r = seq_->on_signal();
  EXPECT_EQ(r.outcome, O::failed);
  EXPECT_TRUE(logged(QV_LOG_ERROR, "report 67 through 'msg' failed (err=-2004)"));
  // The failed report was the last step of stage one, and the sequencer has moved on: the report
  // is not sent again at the next signal.
  EXPECT_EQ(seq_->stage(), 1u);
}

TEST_F(Sequencer_test, failing_fixed_start_does_not_stop_the_others) {
  load("task a a\ntask b b\ntask c c\nstart a\nstart b\nstart c\n");
  actions_.broken = {"a"};
  actions_.missing = {"b"};
  // The result counts only tasks that really started. Of the three, a fails and b is absent, so
  // only c counts, though all three were tried in the order of their start lines.
  EXPECT_EQ(seq_->start_fixed(), 1u);
  EXPECT_EQ(calls(), (V{"start a", "start b", "start c"}));
  EXPECT_TRUE(logged(QV_LOG_ERROR, "task 'a' failed to start"));
}

}  // namespace
}  // namespace host::boot
