// The few machine services the normal world uses, behind functions of their
// own, so that only machine_port.cc depends on the machine's header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace host {

class Machine;
struct Task_ref;

using Smc_function = std::function<void(const uint64_t in[8], uint64_t out[4])>;

void machine_raise_irq_line(Machine &m, unsigned line);
// An empty function gives the machine its stand-in table back.
void machine_set_smc_handler(Machine &m, Smc_function handler);
[[nodiscard]] std::string machine_work_dir(Machine &m);
// Calls `on_end` with how `task` ended ("killed by signal 9", ...) once it
// has; the watch ends with the returned handle.
[[nodiscard]] std::shared_ptr<void> machine_watch_task(Machine &m, const Task_ref &task,
                                                       std::function<void(const std::string &how)> on_end);

// Blocks of the machine's physical memory (bytes null: none available).
struct Machine_ram {
  uint8_t *bytes = nullptr;
  uint64_t phys = 0;
  uint64_t size = 0;
};
[[nodiscard]] Machine_ram machine_alloc_nonsecure(Machine &m, uint64_t size);
void machine_free_nonsecure(Machine &m, const Machine_ram &r);
[[nodiscard]] Machine_ram machine_alloc_secure(Machine &m, uint64_t size);
void machine_free_secure(Machine &m, const Machine_ram &r);

}  // namespace host
