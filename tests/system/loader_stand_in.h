// The loader's client gate ("tee_server_s", the gateway's "zor_loader")
// served by a thread of the test: the loader is not part of these tests,
// but the normal world's start-up registers its pool there (command 67,
// relayed by the gateway), and the gateway echoes the command only after
// the loader replied. Every request gets an empty reply; the operation
// codes (first word) are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <host_machine/machine.h>

namespace host::system_test {

class Loader_stand_in {
 public:
  Loader_stand_in(Machine &m, Obj_ref gate);
  ~Loader_stand_in();
  Loader_stand_in(const Loader_stand_in &) = delete;
  Loader_stand_in &operator=(const Loader_stand_in &) = delete;

  // Empty once the gate is served; otherwise why it is not.
  [[nodiscard]] std::string wait_ready();
  [[nodiscard]] std::vector<uint32_t> ops() const;

 private:
  void serve(Obj_ref gate);

  Machine &m_;
  Task_ref task_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  bool ready_ = false;
  std::string error_;
  std::vector<uint32_t> ops_;
  std::thread thread_;
};

}  // namespace host::system_test
