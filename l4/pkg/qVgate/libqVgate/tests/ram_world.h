// The world of the tests and benchmarks that run libqVgate over the
// machine's RAM: qVmap as a task of the machine; this process as a secure
// task with the gateway's three service gates (served by a Fake_gateway,
// g_gateway) and qVmap's non-secure gate; the normal world's REE buffer in
// non-secure RAM and its agent, which answers in that buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <host_machine/machine.h>

#include "ree_agent/agent.h"

namespace qvgate_test {

inline constexpr uint32_t kRamBufferSize = 0x11000;  // 64 KiB data area

struct Ram_world {
  host::Machine m;
  host::Task_ref qvmap, self;
  host::memory::Ram_range ree_buffer;
  std::unique_ptr<ree_agent::Agent> agent;

  Ram_world();
  ~Ram_world();  // g_gateway first, then the agent and the machine
  Ram_world(const Ram_world &) = delete;
  Ram_world &operator=(const Ram_world &) = delete;
};

// Boots the world and sets g_gateway to serve it; null, with the failed
// step in `*why`, when any step fails. The library's REE buffer is not
// announced yet (vanu_vfs_ready has not been called).
[[nodiscard]] std::unique_ptr<Ram_world> boot_ram_world(std::string *why);

}  // namespace qvgate_test
