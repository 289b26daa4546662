#include <host_machine/machine.h>

#include <stdlib.h>

#include <cstdlib>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace host {

Machine::Work_dir::Work_dir(const std::string &want) {
  if (!want.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(want, ec);
    if (ec) throw std::runtime_error("machine: cannot create work directory " + want + ": " + ec.message());
    path = want;
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "l4host-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("machine: cannot create a temporary directory");
  path = tmpl;
  owned = true;
}

Machine::Work_dir::~Work_dir() {
  if (!owned) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

kernel::Config Machine::kernel_config(const Machine_config &c) {
  kernel::Config k;
  k.ram_size = c.ram_size;
  k.max_objects = c.max_objects;
  k.max_cap_slots = c.max_cap_slots;
  if (c.clock_scale > 0) k.clock_scale_ppm = uint64_t(std::llround(c.clock_scale * 1e6));
  k.ktrace = c.ktrace;
  k.echo_log = c.echo_log;
  k.smc_handler = c.smc_handler;
  k.smc_table = c.smc_table;
  k.task_log_bytes = c.task_log_bytes;
  return k;
}

Machine::Machine(Machine_config config) : work_dir_(config.work_dir), kernel_(kernel_config(config)) {
  memory::Config mc;
  mc.layout = config.memory_layout;
  mc.rom_dir = config.rom_dir;
  const char *echo = std::getenv("L4HOST_LOG_ECHO");
  mc.echo_log = config.echo_log ? *config.echo_log : (echo && echo[0] == '1');
  memory_ = std::make_unique<memory::Memory>(kernel_, std::move(mc));
}

Machine::~Machine() {
  memory_.reset();
  // kernel_ is destroyed after this body (it kills the task processes),
  // then work_dir_.
}

kernel::Task_desc Machine::desc(const Task_spec &spec, bool local) const {
  kernel::Task_desc d;
  d.program = spec.program;
  d.args = spec.args;
  d.env = spec.env;
  for (const Named_obj &n : spec.caps)
    d.caps.push_back(kernel::Initial_cap{n.name, n.obj.cap, n.rights, n.obj_rights, n.flags});
  if (spec.parent) d.parent = spec.parent->cap;
  d.icu = spec.icu;
  d.tag = spec.tag;
  d.local = local;
  if (memory_)
    d.fixed.push_back(kernel::Fixed_cap{L4_BASE_MEM_ALLOC_CAP, memory_->mem_alloc(), L4_CAP_FPAGE_RWS, 0});
  return d;
}

Task_ref Machine::create_task(const Task_spec &spec) {
  auto c = kernel_.create_task(desc(spec, false));
  // A refusal arrives as an empty optional and becomes a default Task_ref, whose valid() is false.
  return c ? Task_ref{*c} : Task_ref{};
}

bool Machine::start(Task_ref task) {
  return kernel_.start_task(task.cap);
}

Task_ref Machine::create_local_task(const Task_spec &spec) {
  kernel::Task_desc d = desc(spec, true);
  // A local task usually has no program whose base name could serve as the tag.
  if (d.tag.empty()) d.tag = "local";
  auto c = kernel_.create_task(d);
  return c ? Task_ref{*c} : Task_ref{};
}

std::optional<Local_thread> Machine::attach_current_thread(Task_ref task) {
  return kernel_.attach_thread(task.cap);
}
void Machine::kill(Task_ref task) {
  kernel_.kill_task(task.cap);
}
bool Machine::alive(Task_ref task) {
  return kernel_.task_alive(task.cap);
}
std::optional<Task_exit> Machine::wait_exit(Task_ref task, std::chrono::milliseconds timeout) {
  return kernel_.wait_exit(task.cap, timeout);
}
int Machine::pid(Task_ref task) {
  return kernel_.task_pid(task.cap);
}
std::vector<std::string> Machine::log_lines(Task_ref task) {
  return kernel_.log_lines(task.cap);
}

Machine::Task_watch::Task_watch(Machine &m, Task_ref task, std::function<void(const Task_exit &)> on_end) {
  thread_ = std::thread([this, &m, task, on_end = std::move(on_end)] {
    // The kernel's exit wait, in short steps so that the watch can go.
    while (!stop_.load(std::memory_order_acquire)) {
      if (std::optional<Task_exit> e = m.wait_exit(task, std::chrono::milliseconds(50))) {
        on_end(*e);
        return;
      }
      if (!m.kernel().task_id(task.cap)) return;  // no task (any more) behind the reference
    }
  });
}

Machine::Task_watch::~Task_watch() {
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

std::unique_ptr<Machine::Task_watch> Machine::watch_task(Task_ref task,
                                                         std::function<void(const Task_exit &)> on_end) {
  return std::make_unique<Task_watch>(*this, task, std::move(on_end));
}

Obj_ref Machine::create_gate(uint64_t label) {
  return Obj_ref{kernel_.create_gate(label)};
}
Obj_ref Machine::create_semaphore() {
  return Obj_ref{kernel_.create_semaphore()};
}
Obj_ref Machine::create_irq() {
  return Obj_ref{kernel_.create_irq()};
}
Obj_ref Machine::icu() {
  return Obj_ref{kernel_.icu()};
}
Obj_ref Machine::smc() {
  return Obj_ref{kernel_.smc()};
}
void Machine::release(Obj_ref obj) {
  kernel_.release(obj.cap);
}

void Machine::raise_irq_line(unsigned line) {
  kernel_.raise_irq_line(line);
}
uint64_t Machine::dropped_irq_raises(unsigned line) {
  return kernel_.dropped_irq_raises(line);
}
void Machine::set_smc_handler(Smc_handler h) {
  kernel_.set_smc_handler(std::move(h));
}
std::vector<Smc_record> Machine::smc_log() {
  return kernel_.smc_log();
}
void Machine::set_platform_flags(uint64_t flags) {
  kernel_.set_platform_flags(flags);
}

}  // namespace host
