#include "machine_port.h"

#include <host_machine/machine.h>

namespace host {

namespace {

Machine_ram from(const memory::Ram_range &r) {
  return Machine_ram{r.bytes, r.phys, r.size};
}
memory::Ram_range to(const Machine_ram &r) {
  return memory::Ram_range{r.bytes, r.phys, r.size};
}

std::string how_it_ended(const Task_exit &e) {
  switch (e.how) {
    case Task_exit::How::exit_call:
      return "reported its exit with value " + std::to_string(e.value);
    case Task_exit::How::exited:
      return "exited with status " + std::to_string(e.value);
    case Task_exit::How::signaled:
      return "crashed with signal " + std::to_string(e.value);
    case Task_exit::How::killed:
      return "was killed (signal " + std::to_string(e.value) + ")";
  }
  return "ended";
}

}  // namespace

std::shared_ptr<void> machine_watch_task(Machine &m, const Task_ref &task,
                                         std::function<void(const std::string &how)> on_end) {
  return m.watch_task(task, [on_end = std::move(on_end)](const Task_exit &e) { on_end(how_it_ended(e)); });
}

void machine_raise_irq_line(Machine &m, unsigned line) {
  m.raise_irq_line(line);
}
void machine_set_smc_handler(Machine &m, Smc_function handler) {
  m.set_smc_handler(std::move(handler));
}
std::string machine_work_dir(Machine &m) {
  return m.work_dir();
}

Machine_ram machine_alloc_nonsecure(Machine &m, uint64_t size) {
  return from(m.memory().alloc_nonsecure(size));
}
void machine_free_nonsecure(Machine &m, const Machine_ram &r) {
  m.memory().free_nonsecure(to(r));
}
Machine_ram machine_alloc_secure(Machine &m, uint64_t size) {
  return from(m.memory().alloc_secure(size));
}
void machine_free_secure(Machine &m, const Machine_ram &r) {
  m.memory().free_secure(to(r));
}

}  // namespace host
