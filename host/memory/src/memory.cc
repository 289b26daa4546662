// Memory: set-up of the physical map, the pools and the memory server's
// task and thread; the kernel's memory hooks; the machine-side API.
#include <host_memory/memory.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

#include "memory_impl.h"
#include "objects.h"
#include "server.h"

namespace host::memory {

namespace {

// Turns a refused layout into an exception, so that the constructor below can build its map
// directly in the initialiser list.
Phys_map make_map(const Layout &l, uint64_t ram_size) {
  std::string why;
  auto m = Phys_map::make(l, ram_size, &why);
  if (!m) throw std::runtime_error("memory: bad physical layout: " + why);
  return *m;
}

}  // namespace

Memory_impl::Memory_impl(kernel::Kernel &kernel, Config c)
    : k(kernel),
      cfg(std::move(c)),
      map(make_map(cfg.layout, kernel.ram_size())),
      view(kernel.ram_fd(), kernel.ram_size()) {
  for (const Range &r : map.ranges()) {
    if (r.kind == Kind::secure) secure.add(r.ram_offset, r.size);
    if (r.kind == Kind::nonsecure) nonsecure.add(r.ram_offset, r.size);
  }
  if (!cfg.rom_dir.empty()) {
    rom_dir = ::open(cfg.rom_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rom_dir < 0) throw std::runtime_error("memory: cannot open the boot directory " + cfg.rom_dir);
  }
}

Memory_impl::~Memory_impl() {
  if (rom_dir >= 0) ::close(rom_dir);
}

void Memory_impl::free_extents(const std::vector<Extent> &e, bool to_secure) {
  for (const Extent &x : e)
    view.discard(x.ram, x.size);
  (to_secure ? secure : nonsecure).free(e);
}

// Runs as a kernel hook, so it only queues the label and wakes the server, which does the freeing
// on its own thread. Gates of other tasks are ignored.
void Memory_impl::on_gate_deleted(uint64_t tid, uint64_t label) {
  if (tid != task_id || label == kWakeLabel) return;
  {
    std::lock_guard<std::mutex> g(released_mu);
    released.push_back(label);
    // Counted under the same lock as the queue, because settle() compares this number with
    // released_done to see whether work is left.
    ++released_seen;
  }
  k.trigger_irq(wake_irq);
}

// Brings the server up in dependent steps: kernel objects, the task that holds them, the RAM
// window, the hooks, then the thread. A failure at any step throws, and the Memory constructor
// calls stop() to take down what exists so far.
void Memory_impl::start() {
  wake_irq = k.create_irq();
  ma_gate = k.create_gate();
  rom_gate = k.create_gate();
  if (l4_is_invalid_cap(wake_irq) || l4_is_invalid_cap(ma_gate) || l4_is_invalid_cap(rom_gate))
    throw std::runtime_error("memory: cannot create the server's objects");
  kernel::Task_desc d;
  d.local = true;
  d.tag = "memory";
  d.caps.push_back(kernel::Initial_cap{"mem_alloc", ma_gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
  d.caps.push_back(kernel::Initial_cap{"rom", rom_gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
  d.caps.push_back(kernel::Initial_cap{"wake", wake_irq, L4_CAP_FPAGE_RWS, 0, 0});
  auto t = k.create_task(d);
  if (!t) throw std::runtime_error("memory: cannot create the memory task");
  task = *t;
  // Must be set before the hooks go in, since on_gate_deleted() filters by it.
  task_id = k.task_id(task);
  if (!k.set_ram_window(task, reinterpret_cast<uint64_t>(view.base())))
    throw std::runtime_error("memory: cannot give the memory task its RAM window");

  // The hooks capture `this`, so they must be removed before the Memory_impl is destroyed; stop()
  // does that.
  kernel::Memory_hooks h;
  h.ram_to_phys = [this](uint64_t ram) { return map.ram_to_phys(ram); };
  h.phys_to_ram = [this](uint64_t phys, uint64_t size, bool ns, uint64_t *ram) -> long {
    // One secure byte is enough to refuse a non-secure request. With 16 MiB at 0x40000000 and the
    // default split, secure RAM starts at 0x40400000, so 0x2000 bytes from 0x403ff000 give
    // -L4_EPERM although the first page is non-secure. A range partly outside modelled memory
    // gives -L4_ERANGE.
    auto off = map.phys_to_ram(phys, size);
    if (!off || !map.modelled(*off, size)) return -L4_ERANGE;
    if (ns && map.touches(*off, size, Kind::secure)) return -L4_EPERM;
    *ram = *off;
    return 0;
  };
  h.nonsecure_ok = [this](uint64_t ram, uint64_t size) { return !map.touches(ram, size, Kind::secure); };
  h.alloc_page = [this](uint64_t *ram) {
    // An empty result means the secure pool is exhausted; *ram is then left untouched.
    auto e = secure.alloc(4096, true);
    if (e.empty()) return false;
    *ram = e[0].ram;
    return true;
  };
  h.free_page = [this](uint64_t ram) { free_extents({Extent{ram, 4096}}, true); };
  h.gate_deleted = [this](uint64_t tid, uint64_t label) { on_gate_deleted(tid, label); };
  k.set_memory_hooks(std::move(h));
  // Adopted threads of this process (local tasks) map RAM from replies.
  host_runtime_set_ram(k.ram_fd(), k.ram_size());

  if (host_runtime_pthread_create_plain(&thread, nullptr, &Memory_impl::thread_main, this) != 0)
    throw std::runtime_error("memory: cannot start the server thread");
  thread_started = true;
  std::unique_lock<std::mutex> l(ready_mu);
  // Waits until serve() has either bound the gates or failed. The predicate also covers a server
  // that got there before this wait began. ready_error is written under the same lock, so it is
  // complete when read here.
  ready_cv.wait(l, [&] { return ready; });
  if (!ready_error.empty()) throw std::runtime_error("memory: " + ready_error);
}

// Also runs after a start() that failed halfway, so it tests what exists, and it resets the
// handles so that a second call finds nothing to release.
void Memory_impl::stop() {
  // Set before the wake-up, so that the server finds it when the interrupt arrives.
  stopping.store(true, std::memory_order_release);
  // The server ends at the wake-up (or, should it not see it, when its
  // task goes).
  if (thread_started) {
    k.trigger_irq(wake_irq);
    // The thread works with the task's capabilities and with this object, so it has to end before
    // either is taken away.
    pthread_join(thread, nullptr);
    thread_started = false;
  }
  if (l4_is_valid_cap(task)) k.kill_task(task);
  k.set_memory_hooks({});
  for (kernel::Cap c : {ma_gate, rom_gate, wake_irq, task})
    if (l4_is_valid_cap(c)) k.release(c);
  ma_gate = rom_gate = wake_irq = task = L4_INVALID_CAP;
}

void *Memory_impl::thread_main(void *arg) {
  static_cast<Memory_impl *>(arg)->serve();
  return nullptr;
}

// Body of the server thread. Its outcome reaches start() through `ready` and ready_error, so every
// way out before the request loop has to go through fail(), or start() would wait for ever.
void Memory_impl::serve() {
  auto fail = [&](std::string why) {
    std::lock_guard<std::mutex> g(ready_mu);
    ready = true;
    ready_error = std::move(why);
    ready_cv.notify_all();
  };
  auto lt = k.attach_thread(task);
  if (!lt) return fail("cannot attach the server thread");
  // The connection's descriptor belongs to this function until the adoption succeeds, hence the
  // close on failure. Afterwards it comes back from host_runtime_release_thread() at the end.
  if (host_runtime_adopt_thread(lt->fd, lt->cap) != 0) {
    ::close(lt->fd);
    return fail("cannot adopt the server thread's connection");
  }
  {
    // The inner block makes the services and then the server go before the thread gives up its
    // kernel connection, so their clean-up can still use it. The services are declared after srv
    // because they refer to it and must be destroyed first.
    Server srv(*this);
    Mem_alloc_obj alloc(srv);
    Rom_ns rom(srv);
    srv.add_service(&alloc);
    srv.add_service(&rom);
    // The first failure skips the remaining steps and its code ends up in the message. Each source
    // gets its own label; the wake interrupt uses kWakeLabel, which on_gate_deleted() therefore
    // never queues.
    long r = l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(kSlotMemAlloc), lt->cap, alloc.label()));
    if (r >= 0) r = l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(kSlotRom), lt->cap, rom.label()));
    if (r >= 0) r = l4_error(l4_irq_attach(l4_cap_from_slot(kSlotWake), kWakeLabel, lt->cap));
    if (r < 0) {
      fail("cannot bind the server's gates (" + std::to_string(r) + ")");
    } else {
      {
        std::lock_guard<std::mutex> g(ready_mu);
        // Reported only after all three bindings, so that a constructed Memory already has gates
        // with a thread behind them.
        ready = true;
        ready_cv.notify_all();
      }
      srv.run();
    }
    rom.release();
  }
  int fd = host_runtime_release_thread();
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------

Memory::Memory(kernel::Kernel &k, Config config)
    : impl_(std::make_unique<Memory_impl>(k, std::move(config))) {
  try {
    impl_->start();
  } catch (...) {
    impl_->stop();
    throw;
  }
}

Memory::~Memory() {
  impl_->stop();
}

kernel::Cap Memory::mem_alloc() const {
  return impl_->ma_gate;
}
kernel::Cap Memory::rom() const {
  return impl_->rom_gate;
}
kernel::Cap Memory::sigma0() const {
  return impl_->k.sigma0();
}
kernel::Cap Memory::task() const {
  return impl_->task;
}
const Phys_map &Memory::phys_map() const {
  return impl_->map;
}

uint8_t *Memory::bytes(uint64_t phys, uint64_t size) const {
  auto off = impl_->map.phys_to_ram(phys, size);
  return off ? impl_->view.at(*off, size) : nullptr;
}

namespace {

// The result carries the requested size, while the pool hands out whole pages: 5000 bytes occupy
// 8192. free_to() rounds up in the same way, so the range must be given back as it was received.
Ram_range alloc_from(Memory_impl &m, Page_pool &pool, uint64_t size, unsigned align) {
  auto e = pool.alloc(size, true, align);
  if (e.empty()) return {};
  return Ram_range{m.view.at(e[0].ram, e[0].size), m.map.ram_to_phys(e[0].ram), size};
}

void free_to(Memory_impl &m, bool secure, const Ram_range &r) {
  if (!r.valid()) return;
  uint64_t ram = uint64_t(r.bytes - m.view.base());
  uint64_t size = (r.size + 4095) & ~uint64_t(4095);
  // A pointer below the view turns into a huge offset in the unsigned conversion, so this one test
  // ignores ranges on either side of RAM.
  if (ram >= m.view.size() || size > m.view.size() - ram) return;
  m.free_extents({Extent{ram, size}}, secure);
}

}  // namespace

Ram_range Memory::alloc_nonsecure(uint64_t size, unsigned align) {
  return alloc_from(*impl_, impl_->nonsecure, size, align);
}
void Memory::free_nonsecure(const Ram_range &r) {
  free_to(*impl_, false, r);
}
Ram_range Memory::alloc_secure(uint64_t size, unsigned align) {
  return alloc_from(*impl_, impl_->secure, size, align);
}
void Memory::free_secure(const Ram_range &r) {
  free_to(*impl_, true, r);
}

void Memory::inject_sigma0_errors(unsigned count, unsigned ipc_error) {
  impl_->k.sigma0_fail_next(count, ipc_error);
}

Stats Memory::stats() const {
  // The counters and pools are read one after another, so under load the numbers need not belong
  // to one moment.
  Stats s;
  s.dataspaces = impl_->n_ds.load();
  s.region_maps = impl_->n_rm.load();
  s.logs = impl_->n_log.load();
  s.schedulers = impl_->n_sched.load();
  s.secure_free = impl_->secure.free_bytes();
  s.nonsecure_free = impl_->nonsecure.free_bytes();
  return s;
}

bool Memory::settle(std::chrono::milliseconds timeout) {
  Memory_impl &m = *impl_;
  // One absolute deadline for all rounds, so repeating them does not extend the time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // One round: the server first comes round once (whatever it still had to
  // do after its last reply, dropping capabilities, is done then); the
  // deletions the kernel decided on until then are reported once its
  // current work is done, which a round trip through its loop makes sure
  // of; then every reported deletion is handled. A handled deletion can
  // drop the last capability of another object (a region map its
  // dataspaces), so rounds repeat until one reports nothing new.
  auto round = [&]() -> bool {
    uint64_t ping;
    {
      std::lock_guard<std::mutex> g(m.released_mu);
      // The number serves as a ticket. The wait below uses >= because another caller of settle()
      // may have pushed ping_done past it.
      ping = ++m.ping_asked;
    }
    m.k.trigger_irq(m.wake_irq);
    {
      std::unique_lock<std::mutex> l(m.released_mu);
      if (!m.released_cv.wait_until(l, deadline, [&] { return m.ping_done >= ping; })) return false;
    }
    (void)m.k.stats();
    std::unique_lock<std::mutex> l(m.released_mu);
    return m.released_cv.wait_until(l, deadline, [&] { return m.released_done == m.released_seen; });
  };
  for (;;) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> g(m.released_mu);
      // Taken before the round to detect follow-up deletions: with 3 seen before and 4 after,
      // another round runs; with 4 before and after, everything is settled.
      before = m.released_seen;
    }
    if (!round()) return false;
    std::lock_guard<std::mutex> g(m.released_mu);
    if (m.released_seen == before) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

std::vector<Log_line> Memory::log_lines() const {
  std::lock_guard<std::mutex> g(impl_->log_mu);
  return impl_->logs.lines();
}

}  // namespace host::memory
