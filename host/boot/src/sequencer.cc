#include <host_boot/sequencer.h>

#include <qv_pf_log.h>

namespace host::boot {

namespace {
std::string quote(const std::string &s) {
  return "'" + s + "'";
}
}  // namespace

Sequencer::Sequencer(const Description &d, Step_actions &actions, Log_sink log)
    : d_(d), actions_(actions), log_(std::move(log)) {}

// The sink may be empty; the line is then dropped.
void Sequencer::log(int level, const std::string &line) const {
  if (log_) log_(level, line);
}

bool Sequencer::done() const {
  return stage_ >= d_.stages.size();
}

// Counts steps from 1 for the reader: index 0 of four steps prints as "1/4". Both indices must be
// in range.
std::string Sequencer::where(size_t stage, size_t step) const {
  return "stage " + quote(d_.stages[stage].name) + " step " + std::to_string(step + 1) + "/" +
         std::to_string(d_.stages[stage].steps.size());
}

// Tries each listed task even when an earlier one is missing or fails, and counts just those that
// started. The stage position is not touched.
size_t Sequencer::start_fixed() {
  size_t started = 0;
  for (const std::string &name : d_.start_at_once) {
    const Task_spec *t = d_.find_task(name);
    if (!t) continue;  // the parser refuses such descriptions
    Start_result r = actions_.start_task(*t);
    switch (r.outcome) {
      case Start_result::Outcome::started:
        ++started;
        log(QV_LOG_PROGRESS, "started task " + quote(t->name) + " at once");
        break;
      case Start_result::Outcome::missing:
        log(QV_LOG_WARN, "task " + quote(t->name) + " skipped: program absent (" + r.detail + ")");
        break;
      case Start_result::Outcome::failed:
        log(QV_LOG_ERROR, "task " + quote(t->name) + " failed to start: " + r.detail);
        break;
    }
  }
  return started;
}

Signal_result Sequencer::on_signal() {
  ++signals_;
  Signal_result res;
  if (done()) {
    ++late_signals_;
    log(QV_LOG_WARN, "signal " + std::to_string(signals_) + " after the last stage: nothing to run (" +
                         std::to_string(late_signals_) + " such signals)");
    res.outcome = Signal_result::Outcome::no_more_steps;
    return res;
  }
  res.stage = stage_;
  const Stage_spec &stage = d_.stages[stage_];
  bool finished = false;
  while (!finished && step_ < stage.steps.size()) {
    const size_t index = step_++;
    const Step_spec &s = stage.steps[index];
    res.steps.push_back(index);
    if (s.action == Step_spec::Action::report) {
      long r = actions_.report(s);
      if (r < 0) {
        log(QV_LOG_ERROR, where(res.stage, index) + ": report " + std::to_string(s.code) + " through " +
                              quote(s.target) + " failed (err=" + std::to_string(r) + ")");
        res.outcome = Signal_result::Outcome::failed;
      } else {
        log(QV_LOG_PROGRESS,
            where(res.stage, index) + ": reported " + std::to_string(s.code) + " through " + quote(s.target));
        res.outcome = Signal_result::Outcome::reported;
      }
      finished = true;
      continue;
    }
    const Task_spec *t = d_.find_task(s.target);
    Start_result r =
        t ? actions_.start_task(*t) : Start_result{Start_result::Outcome::failed, "undeclared task"};
    switch (r.outcome) {
      case Start_result::Outcome::started:
        log(QV_LOG_PROGRESS, where(res.stage, index) + ": started task " + quote(s.target));
        res.outcome = Signal_result::Outcome::started;
        finished = true;
        break;
      case Start_result::Outcome::missing:
        log(QV_LOG_WARN, where(res.stage, index) + ": task " + quote(s.target) +
                             " skipped: program absent (" + r.detail + ")");
        ++res.skipped;
        break;
      case Start_result::Outcome::failed:
        log(QV_LOG_ERROR,
            where(res.stage, index) + ": task " + quote(s.target) + " failed to start: " + r.detail);
        res.outcome = Signal_result::Outcome::failed;
        finished = true;
        break;
    }
  }
  if (!finished) {
    res.outcome = Signal_result::Outcome::ran_out;
    log(QV_LOG_WARN,
        "stage " + quote(stage.name) + ": no step left to run for signal " + std::to_string(signals_));
  }
  if (step_ >= stage.steps.size()) {
    log(QV_LOG_PROGRESS, "stage " + quote(stage.name) + " is over");
    ++stage_;
    step_ = 0;
  }
  return res;
}

}  // namespace host::boot
