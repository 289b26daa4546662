// The start-up program: boots the tasks of a boot description on a Machine
// and serves the signal gate ("ned_goon_signal") of the staged start-up.
//
// It runs as a local task of the machine (tag "boot" unless changed) whose
// one thread lives in this process:
//   1. boot() creates every gate of the description and the signal gate,
//      then the local task, which holds the signal gate (with the gate
//      server right) at slot 16 and each gate that a report step calls at
//      the following slots, under its gate name.
//   2. The task's thread binds the signal gate to itself, starts the tasks
//      of the `start` lines, and tells boot() it is ready.
//   3. It then serves the signal gate: each message runs what the Sequencer
//      says, then the sender gets an empty reply (when it called; a send
//      needs none).
// Tasks are given their capabilities exactly as the description lists
// them, at slots 16, 17, ... in that order. Programs are found below the
// boot directory (options first, else the description's). When the boot
// directory holds the runtime program "l4re", every task also finds its
// absolute path in L4HOST_L4RE_PROGRAM, unless its description sets that.
//
// A task skipped because its program is absent cannot serve its gates (its
// `server` capabilities): the start-up program takes each such gate over,
// maps it into its own task at the slots after the report gates and binds
// it to its thread, which answers every request on it at once with
// -L4_ENOSYS. One detail line per gate says so; requests are not logged.
//
// Destroying the Startup ends its thread (after the step in progress, if
// any; a report call is bounded by report_timeout): the signal gate then has
// no server, and signals fail. Started tasks keep running (the Machine owns
// them); the Startup's own references to gates are released.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <host_boot/description.h>
#include <host_boot/sequencer.h>
#include <host_machine/machine.h>

namespace host::boot {

struct Startup_options {
  // Overrides the description's boot-dir when not empty.
  std::string boot_dir;
  // Objects for `platform:<name>` capabilities. "arm_smc" (the SMC proxy)
  // and "icu" come from the machine unless given here.
  std::map<std::string, Obj_ref> platform;
  // Log tag of the start-up program's task (its log lines are captured for
  // that task by the machine, and written to standard error).
  std::string tag = "boot";
  // Where log lines go; default: qv_pf_log_msg with "boot: " in front.
  Log_sink log;
  // Bound on each half (send, then reply) of a report step's call.
  std::chrono::milliseconds report_timeout{30000};
  // Bound on boot()'s wait for the thread to be ready.
  std::chrono::milliseconds ready_timeout{10000};
};

class Startup {
 public:
  // Slot of the signal gate in the start-up program's task; report gates follow.
  static constexpr uint64_t kSignalSlot = 16;

  // Null on failure, with the reason in *error (when error is not null).
  [[nodiscard]] static std::unique_ptr<Startup> boot(Machine &m, Description d, Startup_options o,
                                                     std::string *error = nullptr);
  ~Startup();
  Startup(const Startup &) = delete;
  Startup &operator=(const Startup &) = delete;

  // The machine's references (valid while the Startup lives).
  [[nodiscard]] Obj_ref gate(const std::string &name) const;
  [[nodiscard]] Obj_ref signal_gate() const;
  [[nodiscard]] Task_ref local_task() const;
  // A task of the description; invalid until it has been started.
  [[nodiscard]] Task_ref task(const std::string &name) const;

  // Signals served so far.
  [[nodiscard]] uint64_t signals() const;
  // Waits until at least `n` signals have been served; false on time-out.
  [[nodiscard]] bool wait_signals(uint64_t n, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  explicit Startup(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace host::boot
