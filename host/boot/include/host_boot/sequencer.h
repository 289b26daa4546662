// The step sequencer of the staged start-up: which step runs at each signal.
//
// The stages of a description run in order. Each signal runs the next step
// of the current stage:
//   - `step start` whose task starts: the signal is done; the started task's
//     own report tells the signalling side to go on.
//   - `step start` whose program is absent: logged and skipped; the same
//     signal runs the next step at once.
//   - `step report`: the report is sent; the signal is done.
//   - a step that fails (a task that cannot be started, a report that cannot
//     be sent): logged; the step counts as run and the signal is done (the
//     signalling side sees no report and goes by its own time-out).
// When a stage's steps are used up (its last step has run, or a signal
// skipped all remaining ones), the next signal belongs to the next stage. A
// signal after the last stage runs nothing and is logged.
//
// One thread drives a Sequencer (the start-up program's signal loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <host_boot/description.h>

namespace host::boot {

struct Start_result {
  enum class Outcome { started, missing, failed };
  Outcome outcome = Outcome::failed;
  std::string detail;  // missing: where the program was looked for; failed: why
};

// What the steps do; the start-up program implements it over the Machine,
// tests with fakes.
class Step_actions {
 public:
  virtual ~Step_actions() = default;
  [[nodiscard]] virtual Start_result start_task(const Task_spec &task) = 0;
  // Sends the report of a report step: 0, or a negative error.
  [[nodiscard]] virtual long report(const Step_spec &step) = 0;
};

// Receives the sequencer's log lines (without newline) with their level
// (QV_LOG_* of <qv_pf_log.h>).
using Log_sink = std::function<void(int level, const std::string &line)>;

struct Signal_result {
  enum class Outcome {
    started,        // a step's task started
    reported,       // a report step sent its report
    failed,         // a step failed
    ran_out,        // every remaining step of the stage was skipped
    no_more_steps,  // all stages are over; nothing ran
  };
  Outcome outcome = Outcome::no_more_steps;
  size_t stage = 0;           // the stage the signal belonged to (not for no_more_steps)
  std::vector<size_t> steps;  // indices of the steps run (skipped ones too), in order
  size_t skipped = 0;         // of those, skipped for an absent program
};

class Sequencer {
 public:
  // `d` and `actions` must outlive the sequencer.
  Sequencer(const Description &d, Step_actions &actions, Log_sink log);

  // Starts the tasks of the `start` lines, in their order (absent programs
  // skipped, failures logged). Returns how many started.
  size_t start_fixed();

  // Runs what one signal runs.
  Signal_result on_signal();

  // Where the next signal goes: stage index (== number of stages when all are
  // over) and step index within it.
  [[nodiscard]] size_t stage() const { return stage_; }
  [[nodiscard]] size_t step() const { return step_; }
  [[nodiscard]] bool done() const;
  [[nodiscard]] uint64_t signals() const { return signals_; }

 private:
  void log(int level, const std::string &line) const;
  [[nodiscard]] std::string where(size_t stage, size_t step) const;

  const Description &d_;
  Step_actions &actions_;
  Log_sink log_;
  size_t stage_ = 0;
  size_t step_ = 0;
  uint64_t signals_ = 0;
  uint64_t late_signals_ = 0;  // signals after the last stage
};

}  // namespace host::boot
