// The steps of a boot description carried out on the Machine. Runs on the
// start-up program's thread (report steps use its kernel connection).
#pragma once

#include <host_boot/sequencer.h>

#include "startup_state.h"

namespace host::boot {

class Machine_actions : public Step_actions {
 public:
  explicit Machine_actions(Startup::State &s) : s_(s) {}
  [[nodiscard]] Start_result start_task(const Task_spec &task) override;
  [[nodiscard]] long report(const Step_spec &step) override;

 private:
  // The gates `task` was to serve (its `server` capabilities), bound to the
  // start-up thread, which answers them -L4_ENOSYS: a skipped service must
  // not leave its callers waiting for ever.
  void answer_unserved_gates(const Task_spec &task);

  Startup::State &s_;
};

}  // namespace host::boot
