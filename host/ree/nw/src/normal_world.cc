#include "ree_nw/normal_world.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include <host_monitor/monitor.h>

#include "machine_port.h"

#include "ree_driver/teec_backend.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two start attempts while the driver reports version_not_ready.
constexpr std::chrono::milliseconds kVersionRetry{5};

ree_driver::Region region_of(const Ns_memory &m) {
  return ree_driver::Region{reinterpret_cast<std::byte *>(m.bytes), m.size, m.phys};
}

}  // namespace

const char *to_string(Nw_state s) {
  switch (s) {
    case Nw_state::waiting:
      return "waiting for the secure side";
    case Nw_state::starting:
      return "starting";
    case Nw_state::running:
      return "running";
    case Nw_state::failed:
      return "failed";
    case Nw_state::secure_side_lost:
      return "secure side lost";
    case Nw_state::stopped:
      return "stopped";
  }
  return "unknown";
}

// The notification interrupt and the out-ring doorbell. The doorbell SMC
// reads the out ring on the kernel's loop thread (Tee_driver_core::
// doorbell); the driver's receiver thread is woken only for what that
// leaves it (waking blocked callers), and polls.
class Normal_world::Transport : public ree_driver::Transport {
 public:
  Transport(Machine &m, unsigned line) : machine_(m), line_(line) {}

  void raise_interrupt() override {
    // A statistics count only; relaxed order is enough because no other data is published through
    // it.
    interrupts_.fetch_add(1, std::memory_order_relaxed);
    machine_raise_irq_line(machine_, line_);  // queued; never waits for the kernel
  }

  // rung_ is a latch, not a count: a ring that came before the wait makes it return at once, and
  // three rings before one wait still give a single true. After a timeout the flag is false
  // already, so clearing it loses nothing.
  bool wait_doorbell(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lk(mu_);
    const bool rang = cv_.wait_for(lk, timeout, [this] { return rung_; });
    rung_ = false;
    return rang;
  }

  // Runs on the kernel's loop thread: must not block.
  void wake_receiver() {
    {
      std::lock_guard<std::mutex> g(mu_);
      rung_ = true;
    }
    cv_.notify_all();
  }

  void count_doorbell() { doorbells_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t doorbells() const { return doorbells_.load(std::memory_order_relaxed); }
  uint64_t interrupts() const { return interrupts_.load(std::memory_order_relaxed); }

 private:
  Machine &machine_;
  const unsigned line_;
  std::atomic<uint64_t> interrupts_{0};
  std::atomic<uint64_t> doorbells_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool rung_ = false;  // guarded by mu_
};

// REE file requests: the agent works on the REE buffer in place.
class Normal_world::Agent_sink : public ree_driver::Agent_sink {
 public:
  Agent_sink(ree_agent::Agent &agent, const Ns_memory &buffer) : agent_(agent), buffer_(buffer) {}

  void ree_file_request() override {
    (void)agent_.handle_request(buffer_.bytes, buffer_.size);  // the result is in the buffer
    requests_.fetch_add(1, std::memory_order_relaxed);
  }

  uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }

 private:
  ree_agent::Agent &agent_;
  // A copy of the descriptor, not of the bytes: the block behind it must stay allocated as long as
  // the sink is used.
  const Ns_memory buffer_;
  std::atomic<uint64_t> requests_{0};
};

std::unique_ptr<Normal_world> Normal_world::create(Machine &m, Normal_world_config config,
                                                   std::string *error) {
  std::unique_ptr<Normal_world> nw(new Normal_world(m, std::move(config)));
  if (!nw->set_up(error)) return nullptr;
  return nw;
}

Normal_world::Normal_world(Machine &m, Normal_world_config config) : machine_(m), config_(std::move(config)) {
  const std::filesystem::path dir = machine_work_dir(machine_);
  // With a work directory of /m the defaults are /m/ree, /m/tee.sock and /m/rpmb.img. The first
  // two replace an empty path; rpmb_image is replaced only when it holds no value, so an empty
  // path set there is kept.
  if (config_.ree_root.empty()) config_.ree_root = dir / "ree";
  if (config_.socket_path.empty()) config_.socket_path = dir / "tee.sock";
  if (!config_.rpmb_image) config_.rpmb_image = dir / "rpmb.img";
}

bool Normal_world::set_up(std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  };

  auto block = [&](Ram_block &b, Ram_block::Kind kind, uint64_t size, const char *what) {
    std::string why;
    auto r = Ram_block::allocate(machine_, kind, size, &why);
    if (!r) return fail(std::string(what) + ": " + why);
    b = std::move(*r);
    return true;
  };
  if (config_.ree_buffer_bytes > UINT32_MAX) return fail("REE buffer larger than 32 bits");
  if (!block(queue_, Ram_block::Kind::nonsecure, config_.queue_bytes, "queue memory") ||
      !block(pool_, Ram_block::Kind::nonsecure, config_.pool_bytes, "shared-memory pool") ||
      !block(ree_, Ram_block::Kind::nonsecure, config_.ree_buffer_bytes, "REE buffer") ||
      !block(boot_page_, Ram_block::Kind::secure, kPageSize, "boot page"))
    return false;
  const Ns_memory &queue = queue_.memory();
  const Ns_memory &ree = ree_.memory();

  Monitor_config mc;
  if (config_.provisioning) {
    mc.provisioning = *config_.provisioning;
  } else {
    Prov_result p = load_or_create_provisioning(machine_work_dir(machine_));
    if (!p) return fail("provisioning: " + p.detail);
    mc.provisioning = p.value;
  }
  mc.boot_ram = Ram_window{boot_page_.memory().bytes, boot_page_.memory().phys, boot_page_.memory().size};
  mc.virtual_rpmb = config_.virtual_rpmb;
  const Queue_memory qm{queue.phys, queue.size};
  mc.queue_memory = [qm] { return qm; };
  const int64_t irq = config_.notification_irq;
  mc.notification_irq = [irq] { return irq; };
  mc.on_doorbell = [this] { on_doorbell(); };
  mc.on_startup_done = [this] { on_startup_done(); };
  mc.on_startup_failed = [this] { on_startup_failed(); };
  if (std::string why = Monitor::check_config(mc); !why.empty()) return fail("monitor: " + why);
  try {
    monitor_ = std::make_unique<Monitor>(std::move(mc));
  } catch (const std::exception &e) {
    return fail(std::string("monitor: ") + e.what());
  }

  ree_agent::Agent_options ao = config_.agent;
  ao.rpmb_image = *config_.rpmb_image;
  if (!ao.log) ao.log = [this](std::string_view line) { log("agent: " + std::string(line)); };
  agent_ = std::make_unique<ree_agent::Agent>(config_.ree_root, std::move(ao));
  if (agent_->status() != 0)
    return fail("REE root " + config_.ree_root.string() + " unusable (errno " +
                std::to_string(-agent_->status()) + ")");

  transport_ = std::make_unique<Transport>(machine_, config_.notification_irq);
  sink_ = std::make_unique<Agent_sink>(*agent_, ree);
  ree_driver::Driver_config dc;
  dc.queue_memory = region_of(queue);
  dc.pool = region_of(pool_.memory());
  dc.ree_buffer_phys = ree.phys;
  dc.ree_buffer_size = static_cast<uint32_t>(ree.size);
  dc.request_timeout = config_.request_timeout;
  dc.start_timeout = config_.start_timeout;
  dc.core_stage_timeout = config_.core_stage_timeout;
  dc.poll_interval = config_.poll_interval;
  dc.log = [this](std::string_view line) { log("driver: " + std::string(line)); };
  driver_ = std::make_shared<ree_driver::Tee_driver_core>(dc, *transport_, *sink_);
  backend_ = std::make_unique<Driver_backend>(driver_);

  if (config_.serve_socket) {
    Tee_socket_config sc;
    sc.path = config_.socket_path;
    sc.max_connections = config_.socket_max_connections;
    sc.max_per_process = config_.socket_max_per_process;
    sc.max_per_user = config_.socket_max_per_user;
    sc.log = [this](std::string_view line) { log(line); };
    socket_ = std::make_unique<Tee_socket_server>(sc, *backend_);
    std::string why;
    if (!socket_->start(&why)) {
      socket_.reset();
      return fail(why);
    }
  }

  starter_ = std::thread([this] { starter(); });
  Monitor *mon = monitor_.get();
  machine_set_smc_handler(machine_, [mon](const uint64_t in[8], uint64_t out[4]) { mon->call(in, out); });
  smc_installed_ = true;
  return true;
}

Normal_world::~Normal_world() {
  std::vector<std::shared_ptr<void>> watches;
  {
    std::lock_guard<std::mutex> g(mu_);
    watches.swap(watches_);
  }
  watches.clear();                                            // no loss is reported after this
  if (smc_installed_) machine_set_smc_handler(machine_, {});  // no monitor callback runs after this returns
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (driver_) driver_->stop();  // ends a start-up sequence in progress and every waiting request
  if (starter_.joinable()) starter_.join();
  if (teec_registered_) ree_driver::teec_unregister_driver(config_.teec_name);
  if (socket_) socket_->stop();
  {
    std::lock_guard<std::mutex> g(mu_);
    state_ = Nw_state::stopped;
  }
  cv_.notify_all();
}

void Normal_world::on_startup_done() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (start_requested_) return;  // reported twice: the driver starts once
    start_requested_ = true;
  }
  cv_.notify_all();
}

void Normal_world::on_startup_failed() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Counts only while nothing has started; later the driver's own result decides. If start-up
    // done is still reported afterwards, the starter wakes, finds a state other than waiting and
    // leaves.
    if (state_ == Nw_state::waiting) {
      state_ = Nw_state::failed;
      changed = true;
    }
  }
  cv_.notify_all();
  if (changed) log("the secure side reported a failed start-up");
}

// Runs on the kernel's loop thread (the doorbell SMC): reads the out ring
// and completes the spinning callers from here, without waiting for anyone;
// the receiver thread wakes the blocked ones.
void Normal_world::on_doorbell() {
  transport_->count_doorbell();
  if (driver_ && driver_->doorbell()) transport_->wake_receiver();
}

void Normal_world::starter() {
  {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return stopping_ || start_requested_; });
    if (stopping_ || state_ != Nw_state::waiting) return;
    state_ = Nw_state::starting;
  }
  cv_.notify_all();
  // The version record is written before start-up done is reported, but
  // give a slow writer a moment rather than fail at once.
  const auto deadline = Clock::now() + config_.start_timeout;
  ree_driver::Status s;
  for (;;) {
    s = driver_->start();
    if (s != ree_driver::Status::version_not_ready || Clock::now() >= deadline) break;
    std::unique_lock<std::mutex> lk(mu_);
    if (cv_.wait_for(lk, kVersionRetry, [this] { return stopping_; })) return;
  }
  if (s == ree_driver::Status::ok && config_.register_teec) {
    ree_driver::teec_register_driver(config_.teec_name, driver_);
    teec_registered_ = true;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ == Nw_state::starting)
      state_ = s == ree_driver::Status::ok ? Nw_state::running : Nw_state::failed;
  }
  cv_.notify_all();
  if (s == ree_driver::Status::ok)
    log("TEE driver running (secure side " + driver_->version() + ")");
  else
    log(std::string("TEE driver start-up failed: ") + ree_driver::to_string(s));
}

void Normal_world::watch_secure_task(const Task_ref &task, const std::string &name) {
  std::shared_ptr<void> w = machine_watch_task(machine_, task, [this, name](const std::string &how) {
    const std::string line =
        "secure task " + name + " " + how + ": the secure world is gone; every TEE request fails";
    {
      std::lock_guard<std::mutex> g(mu_);
      if (state_ == Nw_state::secure_side_lost || state_ == Nw_state::stopped) return;
      state_ = Nw_state::secure_side_lost;
      lost_reason_ = line;
    }
    cv_.notify_all();
    log(line);
    if (driver_) driver_->secure_side_lost();
    if (config_.on_secure_side_lost) config_.on_secure_side_lost(name, line);
  });
  std::lock_guard<std::mutex> g(mu_);
  watches_.push_back(std::move(w));
}

std::string Normal_world::lost_reason() const {
  std::lock_guard<std::mutex> g(mu_);
  return lost_reason_;
}

Monitor &Normal_world::monitor() {
  return *monitor_;
}

Nw_state Normal_world::state() const {
  std::lock_guard<std::mutex> g(mu_);
  return state_;
}

bool Normal_world::wait_running(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, timeout, [this] {
    return state_ == Nw_state::running || state_ == Nw_state::failed || state_ == Nw_state::stopped ||
           state_ == Nw_state::secure_side_lost;
  });
  return state_ == Nw_state::running;
}

// The counters are read one after another under different locks, so together they are not a
// snapshot of one moment.
Nw_stats Normal_world::stats() const {
  Nw_stats s;
  s.driver = driver_->stats();
  s.doorbells = transport_->doorbells();
  s.interrupts = transport_->interrupts();
  s.file_requests = sink_->requests();
  if (socket_) s.socket = socket_->stats();
  return s;
}

Irq_delivery Normal_world::raise_device_irq(unsigned line) {
  if (monitor_->routed_to_secure(line)) {
    machine_raise_irq_line(machine_, line);
    return Irq_delivery::secure;
  }
  std::lock_guard<std::mutex> g(mu_);
  ++nw_irqs_[line];
  return Irq_delivery::normal;
}

uint64_t Normal_world::normal_world_irqs(unsigned line) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = nw_irqs_.find(line);
  return it == nw_irqs_.end() ? 0 : it->second;
}

void Normal_world::log(std::string_view text) const {
  if (config_.log) {
    config_.log(text);
    return;
  }
  // The length is passed explicitly because a string_view need not end in a zero byte.
  std::fprintf(stderr, "ree_nw: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace host
