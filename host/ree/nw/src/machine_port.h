// The few machine services the normal world uses, behind functions of their
// own: host_machine/machine.h and host_monitor/monitor.h both declare
// host::Smc_record, so no file may include both. Only machine_port.cc
// includes the machine's header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

class Machine;

using Smc_function = std::function<void(const uint64_t in[8], uint64_t out[4])>;

void machine_raise_irq_line(Machine &m, unsigned line);
// An empty function gives the machine its stand-in table back.
void machine_set_smc_handler(Machine &m, Smc_function handler);
[[nodiscard]] std::string machine_work_dir(Machine &m);
[[nodiscard]] int machine_ram_fd(Machine &m);
[[nodiscard]] uint64_t machine_ram_size(Machine &m);

}  // namespace host
