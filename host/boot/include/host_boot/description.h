// The boot description: which tasks the start-up program starts, with which
// initial capabilities, and in which step of the staged start-up.
//
// Text format (parsed by parse_description, <host_boot/parse.h>)
// ---------------------------------------------------------------
// One directive per line. '#' starts a comment that runs to the end of the
// line. Words are separated by blanks or tabs; a word in double quotes may
// hold blanks and '#' (inside, \" is a quote and \\ a backslash).
// Indentation means nothing: the lines after a `task` line describe that
// task, the lines after a `stage` line are that stage's steps.
//
//   boot-dir <path>
//       Where relative program names are found (at most once). The program
//       of a task is <path>/<program>; an absolute program path is used as
//       it stands. The start-up program's options may override it.
//
//   gate <gate>
//       An IPC gate that the start-up program creates (unbound). Tasks receive
//       it through `cap` lines; one gate may reach several tasks under
//       different capability names (the loader's client gate is
//       "tee_server_s" in the loader and "zor_loader" in the gateway).
//
//   task <task> <program>
//       Declares a task. Every task is started exactly once: by a `start`
//       line or by one `step start` line. Then, for this task:
//     arg <word>          one more argument (argv[1], argv[2], ...)
//     env <NAME=value>    one more environment string (L4HOST_L4RE_PROGRAM
//                         is set to the boot directory's "l4re", when it
//                         has one, unless given here)
//     tag <word>          the task's log tag (default: the program's base name)
//     icu                 the ICU at the task's standard ICU index
//     cap <name> <object> [rights=<rwsd>] [server] [obj-rights=<n>]
//         One initial capability, found by the task under <name> (1 to 16
//         characters). <object> is one of
//           gate:<gate>     a gate of this description
//           signal          the start-up program's own gate, which it serves
//                           ("ned_goon_signal" in the default description)
//           platform:<obj>  an object of the platform (e.g. smc, icu,
//                           sigma0, rom); unknown names fail the task's start
//           empty           an allocated slot without an object, which the
//                           task fills itself (e.g. a gate it receives)
//         rights=: letters of r, w, s, d (default rws). server: the gate
//         server right, needed by the task that binds and serves the gate.
//         obj-rights=: raw extended object rights (bits of 0xe0).
//
//   start <task>
//       Starts the task at once, before the first signal (not staged).
//
//   stage <stage>
//       Begins a stage of the staged start-up. Each message on the signal
//       gate runs the next step of the current stage; after a stage's last
//       step the next message belongs to the next stage. Then, for this stage:
//     step start <task>
//         Starts the task; the task's own report ends the step. A task whose
//         program is absent is skipped with a log line, and the same message
//         runs the next step at once. The gates such a task was to serve
//         (its `server` capabilities) are then answered by the start-up
//         program itself, with -L4_ENOSYS to every request, so that their
//         callers do not wait for ever (also for a skipped `start` line).
//     step report <gate> <code> [<status>]
//         Calls <gate> with two message words, code and status (default 0),
//         as a service reports through the gateway's message service: code
//         67 ends the core-services stage, 68 the core-TEE stage.
//
// Numbers are decimal or 0x-prefixed hexadecimal, without sign. Names of
// tasks, gates and stages are 1 to 16 characters of [A-Za-z0-9_.-]; each is
// declared once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::boot {

inline constexpr size_t kNameMax = 16;               // capability and gate names
inline constexpr size_t kLineMax = 4096;             // bytes of one line
inline constexpr size_t kDescriptionMax = 1u << 20;  // bytes of a description
inline constexpr size_t kCapsPerTaskMax = 64;
inline constexpr size_t kArgsPerTaskMax = 64;

// Where a capability's object comes from.
enum class Object_kind {
  gate,      // a gate of the description (Cap_spec::object is its name)
  signal,    // the start-up program's signal gate
  platform,  // a platform object (Cap_spec::object is its name)
  empty,     // a named slot without an object
};

struct Cap_spec {
  std::string name;  // as the task finds it
  Object_kind kind = Object_kind::gate;
  std::string object;       // gate or platform object name
  unsigned rights = 0x7;    // L4_CAP_FPAGE_* bits (default rws)
  unsigned obj_rights = 0;  // L4_FPAGE_C_OBJ_RIGHTS bits
  int line = 0;
};

struct Task_spec {
  std::string name;
  std::string program;  // as written: a name below the boot directory or an absolute path
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string tag;  // empty: the program's base name
  bool icu = false;
  std::vector<Cap_spec> caps;
  int line = 0;
};

struct Gate_spec {
  std::string name;
  int line = 0;
};

struct Step_spec {
  enum class Action { start, report };
  Action action = Action::start;
  std::string target;   // the task to start, or the gate to report through
  uint64_t code = 0;    // report: first message word
  uint64_t status = 0;  // report: second message word
  int line = 0;
};

struct Stage_spec {
  std::string name;
  std::vector<Step_spec> steps;
  int line = 0;
};

struct Description {
  std::string boot_dir;  // empty: not given
  std::vector<Gate_spec> gates;
  std::vector<Task_spec> tasks;
  std::vector<std::string> start_at_once;  // task names, in order
  std::vector<Stage_spec> stages;

  [[nodiscard]] const Task_spec *find_task(const std::string &name) const;
  [[nodiscard]] const Gate_spec *find_gate(const std::string &name) const;
  // The gates that report steps call, each once, in order of first use (the
  // start-up program holds a capability to each under its gate name).
  [[nodiscard]] std::vector<std::string> report_gates() const;
};

}  // namespace host::boot
