#include "machine_port.h"

#include <host_machine/machine.h>

namespace host {

void machine_raise_irq_line(Machine &m, unsigned line) { m.raise_irq_line(line); }
void machine_set_smc_handler(Machine &m, Smc_function handler) { m.set_smc_handler(std::move(handler)); }
std::string machine_work_dir(Machine &m) { return m.work_dir(); }
int machine_ram_fd(Machine &m) { return m.kernel().ram_fd(); }
uint64_t machine_ram_size(Machine &m) { return m.kernel().ram_size(); }

}  // namespace host
