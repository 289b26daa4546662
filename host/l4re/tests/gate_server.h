// The test's side of a started task: one thread of the loader task serves
// the gates the task talks to, and records what arrives.
//
//   parent  parent protocol (0x4002): signal 0 is the task's exit value
//   report  the probe's lines (report_wire.h)
//   log     log protocol (-13) writes: the task's log text
//   ns      a namespace (0x4001) that knows no name: answers -2
//
// Every blocking wait has a time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <host_machine/machine.h>
#include <l4/sys/types.h>

namespace l4re_test {

enum class Gate_kind { parent, report, log, ns };

struct Served_gate {
  Gate_kind kind;
  l4_cap_idx_t idx;  // the gate in the loader task (with the right to bind it)
};

struct Exit_signal {
  l4_umword_t sig = 0, value = 0;
};

class Gate_server {
 public:
  // Starts the serving thread on a new kernel thread of `task` and binds
  // the gates to it. ok() tells whether that worked.
  Gate_server(host::Machine &m, host::Task_ref task, std::vector<Served_gate> gates);
  ~Gate_server();
  Gate_server(const Gate_server &) = delete;
  Gate_server &operator=(const Gate_server &) = delete;

  bool ok() const { return bound_ok_; }

  // Forgets what was recorded.
  void clear();
  // The first exit signal since clear(), waiting at most `d`.
  std::optional<Exit_signal> wait_exit(std::chrono::milliseconds d);
  // The report lines up to and including "end", waiting at most `d` for it.
  std::vector<std::string> wait_report(std::chrono::milliseconds d);
  std::string log_text();
  std::vector<std::string> ns_queries();

 private:
  void run(host::Machine *m, host::Task_ref task);
  void serve_one(unsigned kind_index, l4_msgtag_t tag);

  std::vector<Served_gate> gates_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;              // guarded by mu_
  bool bound_ok_ = false;             // guarded by mu_ until started_
  std::vector<Exit_signal> exits_;    // guarded by mu_
  std::vector<std::string> report_;   // guarded by mu_
  std::string log_;                   // guarded by mu_
  std::vector<std::string> queries_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace l4re_test
