// Start and stop of the kernel, and the public (thread-safe) members.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <host_sched/cpu_set.h>
#include <l4/sys/kip.h>

#include "kernel_impl.h"

namespace host::kernel {

namespace {

// Builds and tears down the kernel's event loop and carries the public calls over to it. Most
// members hand a lambda to call(), which runs it on the loop thread, and return a result captured
// by reference; raise_irq_line() and trigger_irq() use post() and do not wait. Task and object
// arguments are capabilities that are looked up in machine_'s table inside the lambda, so a stale
// one gives the default result. wait_exit() is the exception: it sleeps on exit_cv_ outside the
// loop. The constructor must have everything in place before the loop starts, and the destructor
// touches kernel state only after joining it.
bool env_flag(const char *name) {
  const char *v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// An explicit config value wins over the environment. A parse result of 0 falls back to 1'000'000
// ppm, which is real time.
uint64_t scale_from(const Config &c) {
  if (c.clock_scale_ppm) return c.clock_scale_ppm;
  uint64_t s = parse_clock_scale_ppm(std::getenv("L4HOST_CLOCK_SCALE"));
  return s ? s : 1'000'000;
}

// Has to be called directly after the failing system call, while errno still belongs to it.
// Callers whose call yields no descriptor pass -1 to get the same exception.
int must(int fd, const char *what) {
  if (fd < 0) throw std::runtime_error(std::string("l4host kernel: ") + what + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

Kernel::Impl::Impl(Config c) : cfg_(std::move(c)), clock_(monotonic_ns(), scale_from(cfg_)) {
  // The machine's CPU set: every thread of this process now, the loop
  // thread and the task processes it starts by inheritance.
  if (int rc = host::sched::apply_cpu_env(); rc != 0)
    throw std::runtime_error(std::string("l4host kernel: ") + host::sched::kCpusEnv + "=" +
                             std::getenv(host::sched::kCpusEnv) + ": " +
                             (rc == -EINVAL ? "not a usable CPU list" : std::strerror(-rc)));
  ktrace_ = cfg_.ktrace ? *cfg_.ktrace : env_flag("L4HOST_KTRACE");
  echo_log_ = cfg_.echo_log ? *cfg_.echo_log : env_flag("L4HOST_LOG_ECHO");
  smc_handler_ = cfg_.smc_handler;
  for (auto &[fid, out] : cfg_.smc_table)
    smc_table_[fid] = out;
  if (cfg_.max_cap_slots < 64) cfg_.max_cap_slots = 64;

  ep_ = must(epoll_create1(EPOLL_CLOEXEC), "epoll");
  event_fd_ = must(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
  timer_fd_ = must(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd");
  kip_timer_fd_ = must(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd");
  ram_fd_ = must(memfd_create("l4host-ram", MFD_CLOEXEC), "memfd");
  if (ftruncate(ram_fd_, off_t(cfg_.ram_size)) != 0) must(-1, "ram size");
  kip_fd_ = must(memfd_create("l4host-kip", MFD_CLOEXEC | MFD_ALLOW_SEALING), "memfd");
  if (ftruncate(kip_fd_, 4096) != 0) must(-1, "kip size");
  void *kip = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, kip_fd_, 0);
  if (kip == MAP_FAILED) must(-1, "kip mmap");
  kip_ = static_cast<volatile uint64_t *>(kip);
  // Tasks may map the KIP, but never writable.
  fcntl(kip_fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL);
  kip_[L4_KIP_OFFSET_CLOCK_BASE_NS / 8] = clock_.base_ns();
  kip_[L4_KIP_OFFSET_CLOCK_SCALE_PPM / 8] = clock_.scale_ppm();
  refresh_kip();

  auto add = [&](int fd, Source *s) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = s;
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) must(-1, "epoll_ctl");
  };
  add(event_fd_, &event_src_);
  add(timer_fd_, &timer_src_);
  add(kip_timer_fd_, &kip_src_);
  itimerspec its{};
  uint64_t ns = (cfg_.kip_refresh_us ? cfg_.kip_refresh_us : 1000) * 1000;
  its.it_interval.tv_sec = time_t(ns / 1'000'000'000ull);
  its.it_interval.tv_nsec = long(ns % 1'000'000'000ull);
  its.it_value = its.it_interval;
  timerfd_settime(kip_timer_fd_, 0, &its, nullptr);

  machine_ = make<Task>(false);
  machine_->is_machine = true;
  machine_->local = true;
  machine_->tag = "machine";
  factory_ = make<Simple_object>(false, Kind::factory);
  scheduler_ = make<Simple_object>(false, Kind::scheduler);
  smc_ = make<Simple_object>(false, Kind::smc);
  sigma0_ = make<Simple_object>(false, Kind::sigma0);
  icu_ = make<Icu>(false);
  factory_cap_ = machine_cap(factory_);
  scheduler_cap_ = machine_cap(scheduler_);
  smc_cap_ = machine_cap(smc_);
  icu_cap_ = machine_cap(icu_);
  sigma0_cap_ = machine_cap(sigma0_);

  std::atomic<bool> ready{false};
  loop_thread_ = std::thread([this, &ready] {
    while (!ready.load(std::memory_order_acquire))
      std::this_thread::yield();
    loop();
  });
  loop_id_ = loop_thread_.get_id();
  ready.store(true, std::memory_order_release);
  // `ready` must outlive the thread's first look at it.
  call([] {});
}

// Stops and joins the loop first; everything after the join runs without synchronisation.
// Processes and connections go before the tables and the registry, and the shared mapping and
// descriptors go last.
Kernel::Impl::~Impl() {
  post([this] { stop_.store(true); });
  if (loop_thread_.joinable()) loop_thread_.join();
  loop_id_ = std::this_thread::get_id();
  // The loop is gone: this thread owns the state now.
  for (Proc_watch *w : std::vector<Proc_watch *>(watches_.begin(), watches_.end())) {
    ::kill(-w->pid, SIGKILL);
    ::kill(w->pid, SIGKILL);
    // SIGKILL has gone both to the group and to the process itself, which also covers a child that
    // does not lead a group of its own yet. The loop walks a copy, so it stays valid if watches_
    // shrinks here.
    reap_process(w, true);
  }
  for (Conn *c : std::vector<Conn *>(conns_.begin(), conns_.end())) {
    // Thread and connection forget each other before the close, as in destroy_thread().
    if (c->thread) c->thread->conn = nullptr;
    c->thread = nullptr;
    close_conn(c);
  }
  dying_.clear();
  // Break the reference cycles of tables that name their own task.
  for (auto &[id, o] : registry_)
    if (o->kind == Kind::task) static_cast<Task *>(o.get())->table.clear();
  // Frees what is parked on the dead lists. Clearing the tables above bypasses unref(), so it
  // queued no destroys.
  reap();
  registry_.clear();
  machine_.reset();
  factory_.reset();
  scheduler_.reset();
  smc_.reset();
  sigma0_.reset();
  icu_.reset();
  graveyard_.clear();
  munmap(const_cast<uint64_t *>(kip_), 4096);
  for (int fd : {ep_, event_fd_, timer_fd_, kip_timer_fd_, ram_fd_, kip_fd_})
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------

Kernel::Kernel(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
// Defined here because unique_ptr needs the complete Impl type to delete it.
Kernel::~Kernel() = default;

Cap Kernel::create_gate(uint64_t label) {
  Cap r = L4_INVALID_CAP;
  impl_->call([&] {
    // Objects of the machine's wiring do not count against the limit of
    // factory-made objects.
    auto g = impl_->make<Gate>(false);
    g->label = label;
    // The new table entry is counted as a reference to the gate, and release() can take it back
    // later. If the install fails, the caller gets L4_INVALID_CAP.
    r = impl_->machine_cap(g);
  });
  return r;
}

Cap Kernel::create_semaphore() {
  Cap r = L4_INVALID_CAP;
  impl_->call([&] { r = impl_->machine_cap(impl_->make<Semaphore>(false)); });
  return r;
}

Cap Kernel::create_irq() {
  Cap r = L4_INVALID_CAP;
  impl_->call([&] { r = impl_->machine_cap(impl_->make<Irq>(false)); });
  return r;
}

Cap Kernel::icu() {
  return impl_->icu_cap_;
}
Cap Kernel::smc() {
  return impl_->smc_cap_;
}
Cap Kernel::factory() {
  return impl_->factory_cap_;
}
Cap Kernel::scheduler() {
  return impl_->scheduler_cap_;
}

void Kernel::release(Cap cap) {
  impl_->call([&] {
    Impl &k = *impl_;
    // The getters share these capabilities among all their callers, so one caller's release must
    // not take them away from the rest.
    if (cap == k.icu_cap_ || cap == k.smc_cap_ || cap == k.factory_cap_ || cap == k.scheduler_cap_ ||
        cap == k.sigma0_cap_)
      return;
    // Also stops a second release of the same capability while its slot is empty. Otherwise the
    // slot would enter machine_free_ twice and be handed out for two objects.
    if (!k.lookup(k.machine_.get(), cap)) return;
    k.drop_cap(k.machine_.get(), l4_cap_slot(cap));
    k.machine_free_.push_back(l4_cap_slot(cap));
  });
}

std::optional<Cap> Kernel::create_task(const Task_desc &d) {
  std::optional<Cap> r;
  impl_->call([&] {
    Impl &k = *impl_;
    Task *m = k.machine_.get();
    for (auto &ic : d.caps)
      if (!k.lookup(m, ic.obj) || ic.name.size() > 16) return;
    for (auto &f : d.fixed) {
      uint64_t slot = l4_cap_slot(f.index);
      bool std_slot = slot == l4_cap_slot(L4_BASE_TASK_CAP) || slot == l4_cap_slot(L4_BASE_FACTORY_CAP) ||
                      slot == l4_cap_slot(L4_BASE_THREAD_CAP) || slot == l4_cap_slot(L4_BASE_SCHEDULER_CAP);
      if (!k.lookup(m, f.obj) || l4_is_invalid_cap(f.index) || slot == 0 || slot >= L4_BASE_FIRST_FREE_SLOT ||
          std_slot)
        return;
    }
    if (l4_is_valid_cap(d.parent) && !k.lookup(m, d.parent)) return;
    if (!d.local && d.program.empty()) return;
    auto t = k.make<Task>(false);
    k.init_task_caps(t.get());
    t->program = d.program;
    t->args = d.args;
    t->env = d.env;
    t->local = d.local;
    if (!d.tag.empty()) {
      t->tag = d.tag;
    } else if (!d.program.empty()) {
      t->tag = d.program.substr(d.program.rfind('/') + 1);
    }
    uint64_t slot = L4_BASE_FIRST_FREE_SLOT;
    for (auto &ic : d.caps) {
      (void)k.map_cap(m, l4_cap_slot(ic.obj), t.get(), slot, ic.rights, ic.obj_rights, false);
      Named_cap nc{};
      nc.cap = l4_cap_from_slot(slot);
      nc.flags = ic.flags;
      std::memcpy(nc.name, ic.name.data(), ic.name.size());
      t->named.push_back(nc);
      ++slot;
    }
    t->first_free = slot;
    if (l4_is_valid_cap(d.parent))
      (void)k.map_cap(m, l4_cap_slot(d.parent), t.get(), l4_cap_slot(L4_BASE_PARENT_CAP), L4_CAP_FPAGE_RWS, 0,
                      false);
    if (d.icu) (void)k.install(t.get(), l4_cap_slot(L4_BASE_ICU_CAP), k.icu_, L4_CAP_FPAGE_RWS, 0, 0);
    for (auto &f : d.fixed)
      (void)k.map_cap(m, l4_cap_slot(f.obj), t.get(), l4_cap_slot(f.index), f.rights, f.obj_rights, false);
    auto th = k.make<Thread>(false);
    k.bind_thread(th.get(), t.get());
    t->main = th.get();
    (void)k.install(t.get(), l4_cap_slot(L4_BASE_THREAD_CAP), th, L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS,
                    0);
    r = k.machine_cap(t);
  });
  return r;
}

bool Kernel::start_task(Cap task) {
  bool ok = false;
  impl_->call([&] {
    Task *t = impl_->machine_task_of(task);
    // Local tasks have no process to spawn, and a task that was started or killed before is not
    // started again.
    if (!t || t->local || t->started || t->gone) return;
    ok = impl_->spawn(t);
  });
  return ok;
}

void Kernel::kill_task(Cap task) {
  impl_->call([&] {
    Task *t = impl_->machine_task_of(task);
    // Destroys at once instead of queueing. The machine capability stays in the table, so the dead
    // task can still be looked up until it is released.
    if (t && !t->gone) impl_->destroy(t);
  });
}

bool Kernel::task_alive(Cap task) {
  bool alive = false;
  impl_->call([&] {
    Task *t = impl_->machine_task_of(task);
    // A task that was created but not yet started counts as alive.
    alive = t && !t->gone;
  });
  return alive;
}

uint64_t Kernel::task_id(Cap task) {
  uint64_t id = 0;
  impl_->call([&] {
    if (Task *t = impl_->machine_task_of(task)) id = t->id;
  });
  return id;
}

int Kernel::task_pid(Cap task) {
  int pid = -1;
  impl_->call([&] {
    Task *t = impl_->machine_task_of(task);
    // The stored pid is reported only while the task has a watch, since the system may reuse the
    // number of a process that was reaped.
    if (t && t->watch) pid = t->pid;
  });
  return pid;
}

// The capability is turned into an id before exit_mu_ is taken: the loop takes that mutex to
// record an exit, so waiting for the loop while holding it could deadlock. Must not run on the
// loop thread, which it would keep from recording exits. Results stay in exits_, so repeated waits
// return the same value.
std::optional<Task_exit> Kernel::wait_exit(Cap task, std::chrono::milliseconds timeout) {
  uint64_t id = task_id(task);
  if (!id) return std::nullopt;
  std::unique_lock<std::mutex> l(impl_->exit_mu_);
  bool ok = impl_->exit_cv_.wait_for(l, timeout, [&] { return impl_->exits_.count(id) > 0; });
  if (!ok) return std::nullopt;
  return impl_->exits_.at(id);
}

std::optional<Local_thread> Kernel::attach_thread(Cap task) {
  std::optional<Local_thread> r;
  impl_->call([&] {
    Impl &k = *impl_;
    Task *t = k.machine_task_of(task);
    if (!t || !t->local || t->gone) return;
    Thread *th = nullptr;
    l4_cap_idx_t cap = L4_INVALID_CAP;
    if (!t->has_main_slot && t->main && !t->main->conn) {
      th = t->main;
      cap = L4_BASE_THREAD_CAP;
      t->has_main_slot = true;
    } else {
      // Further threads take slots from the top of the table, away from
      // the task's own allocator.
      uint64_t slot = k.cfg_.max_cap_slots - 1;
      while (slot > t->first_free && slot < t->table.size() && t->table[slot].used())
        --slot;
      if (slot <= t->first_free) return;
      auto nt = k.make<Thread>(false);
      th = nt.get();
      k.bind_thread(th, t);
      if (!k.install(t, slot, nt, L4_CAP_FPAGE_RWSD, L4_FPAGE_C_OBJ_RIGHTS, 0)) return;
      cap = l4_cap_from_slot(slot);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    if (!k.add_conn(sv[0], th)) {
      ::close(sv[1]);
      return;
    }
    r = Local_thread{sv[1], cap};
  });
  return r;
}

std::vector<std::string> Kernel::log_lines(Cap task) {
  std::vector<std::string> r;
  impl_->call([&] {
    if (Task *t = impl_->machine_task_of(task)) r = t->log.lines();
  });
  return r;
}

void Kernel::raise_irq_line(unsigned line) {
  // The line is captured by value because the lambda may run after this function has returned.
  impl_->post([this, line] { impl_->icu_raise(line); });
}

uint64_t Kernel::dropped_irq_raises(unsigned line) {
  uint64_t n = 0;
  impl_->call([&] {
    // Uses find() so that asking about a line does not create an entry for it.
    auto it = impl_->icu_->dropped.find(line);
    if (it != impl_->icu_->dropped.end()) n = it->second;
  });
  return n;
}

void Kernel::set_smc_handler(Smc_handler h) {
  impl_->call([&] { impl_->smc_handler_ = std::move(h); });
}

std::vector<Smc_record> Kernel::smc_log() {
  std::vector<Smc_record> r;
  impl_->call([&] { r.assign(impl_->smc_log_.begin(), impl_->smc_log_.end()); });
  return r;
}

void Kernel::set_platform_flags(uint64_t flags) {
  impl_->call([&] {
    impl_->platform_flags_ = flags;
    impl_->refresh_kip();
  });
}

void Kernel::set_memory_hooks(Memory_hooks hooks) {
  impl_->call([&] { impl_->mem_hooks_ = std::move(hooks); });
}

Cap Kernel::sigma0() {
  return impl_->sigma0_cap_;
}

bool Kernel::set_ram_window(Cap task, uint64_t base) {
  bool ok = false;
  impl_->call([&] {
    Impl &k = *impl_;
    Task *t = k.machine_task_of(task);
    // The base must be page aligned and the window must not wrap. With 64 MiB of RAM, base
    // 0xfffffffffffff000 would end at 0x3fff000, below its start, and is refused.
    if (!t || t->gone || (base & 0xfff) || base + k.cfg_.ram_size < base) return;
    // One task at a time can own the window. The same task may call again to move it.
    if (k.window_task_ && k.window_task_ != t) return;
    t->has_ram_window = true;
    t->ram_window = base;
    k.window_task_ = t;
    ok = true;
  });
  return ok;
}

void Kernel::sigma0_fail_next(unsigned count, unsigned ipc_error) {
  impl_->call([&] {
    // Replaces the remaining count instead of adding to it, so a count of 0 cancels failures still
    // outstanding.
    impl_->sigma0_fail_left_ = count;
    impl_->sigma0_fail_code_ = ipc_error & L4_IPC_ERROR_MASK;
  });
}

size_t Kernel::task_pages(Cap task) {
  size_t n = 0;
  impl_->call([&] {
    if (Task *t = impl_->machine_task_of(task)) n = t->pages.size();
  });
  return n;
}

std::optional<uint64_t> Kernel::task_page_ram(Cap task, uint64_t vaddr) {
  std::optional<uint64_t> r;
  impl_->call([&] {
    Task *t = impl_->machine_task_of(task);
    Page p;
    // The lookup uses the page address and the offset within the page is added back: for vaddr
    // 0x12345 on a page at RAM offset 0x8000 the result is 0x8345.
    if (t && impl_->page_at(t, vaddr & ~0xfffUL, &p)) r = p.ram + (vaddr & 0xfff);
  });
  return r;
}

bool Kernel::map_to_task(Cap obj, Cap task, l4_cap_idx_t index, unsigned rights, unsigned obj_rights) {
  bool ok = false;
  impl_->call([&] {
    Impl &k = *impl_;
    Task *t = k.machine_task_of(task);
    if (!t || t->gone || !k.lookup(k.machine_.get(), obj) || l4_is_invalid_cap(index)) return;
    // The new entry is derived from the machine's capability, with rights no wider than that one
    // has, and it replaces whatever the slot held.
    ok = k.map_cap(k.machine_.get(), l4_cap_slot(obj), t, l4_cap_slot(index), rights, obj_rights, false);
  });
  return ok;
}

void Kernel::trigger_irq(Cap irq) {
  impl_->post([this, irq] {
    // The capability is resolved when the work runs, not when it is posted. If it has been
    // released by then and its slot is empty, nothing happens.
    Object *o = impl_->lookup_obj(impl_->machine_.get(), irq);
    if (o && !o->dead && o->kind == Kind::irq) impl_->trigger_irq(static_cast<Irq *>(o));
  });
}

Stats Kernel::stats() {
  Stats s;
  impl_->call([&] {
    for (auto &[id, o] : impl_->registry_) {
      if (o->dead) continue;
      switch (o->kind) {
        case Kind::task:
          if (!static_cast<Task *>(o.get())->is_machine && !static_cast<Task *>(o.get())->gone) ++s.tasks;
          s.pages += static_cast<Task *>(o.get())->pages.size();
          break;
        case Kind::thread:
          ++s.threads;
          if (static_cast<Thread *>(o.get())->st != Tstate::idle) ++s.blocked;
          break;
        case Kind::gate:
          ++s.gates;
          break;
        case Kind::irq:
          ++s.irqs;
          break;
        case Kind::semaphore:
          ++s.semaphores;
          break;
        default:
          break;
      }
    }
    s.connections = impl_->conns_.size();
    s.processes = impl_->watches_.size();
  });
  return s;
}

uint64_t Kernel::clock_us() const {
  return impl_->clock_.now_us();
}
uint64_t Kernel::clock_scale_ppm() const {
  return impl_->clock_.scale_ppm();
}
int Kernel::ram_fd() const {
  return impl_->ram_fd_;
}
uint64_t Kernel::ram_size() const {
  return impl_->cfg_.ram_size;
}
int Kernel::kip_fd() const {
  return impl_->kip_fd_;
}

}  // namespace host::kernel
