// The normal world inside the machine process: the secure monitor behind
// the kernel's SMC proxy, the TEE driver over its rings and pool, the agent
// daemon that answers the secure side's REE requests, and the TEE socket
// for client programs outside the machine.
//
// Wiring:
//  - Queue memory, pool and REE buffer are blocks of non-secure RAM from
//    the machine's allocator; the monitor's boot blocks lie in a page of
//    secure RAM.
//  - The monitor answers the machine's SMCs. Its queue-memory question is
//    answered with our queue memory, the notification-interrupt question
//    with our ICU line.
//  - The driver raises the notification interrupt with
//    Machine::raise_irq_line(line). The monitor's out-ring doorbell reads
//    the out ring at once on the SMC's thread (the kernel's loop), which
//    completes the waiting callers; the driver's receiver thread looks at
//    the ring every poll interval as well.
//  - When the secure side reports its start-up done (SMC 0xB2000007) the
//    driver's start-up sequence runs on a thread of ours (SMCs arrive on the
//    kernel's loop, which must not wait); a failure report (0x3300000A)
//    ends the wait for good.
//  - Agent requests of the out ring go to the agent (REE files in the REE
//    buffer) or the host clocks (REE time); the driver answers them on the
//    synchronous ring.
//  - In-process clients use the TEEC_* functions once the driver runs
//    (registered under Normal_world_config::teec_name); other programs use
//    the socket (teec_socket, tee_client).
//
// Destroy in this order: clients' TEEC contexts (in-process ones hold the
// driver), the normal world, then the machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <host_monitor/provisioning.h>

#include "ree_agent/agent.h"
#include "ree_driver/driver_core.h"
#include "ree_nw/ns_memory.h"
#include "ree_nw/socket_server.h"

namespace host {

class Machine;
class Monitor;
struct Task_ref;

inline constexpr unsigned kDefaultNotificationIrq = 64;

struct Normal_world_config {
  // Blocks of non-secure RAM from the machine's physical map.
  uint64_t queue_bytes = 3 * 16 * 1024;  // three rings of 255 entries
  uint64_t pool_bytes = 1ull << 20;
  uint64_t ree_buffer_bytes = 0x1000 + (128 * 1024);  // header area + data area

  unsigned notification_irq = kDefaultNotificationIrq;  // ICU line

  // Identity and keys; unset: <work_dir>/provisioning.bin (created once).
  std::optional<Provisioning> provisioning;
  std::optional<bool> virtual_rpmb;  // overrides the provisioning's flag

  // The agent's REE root; empty: <work_dir>/ree.
  std::filesystem::path ree_root;
  // The eMMC RPMB image; unset: <work_dir>/rpmb.img; empty: no RPMB device.
  std::optional<std::filesystem::path> rpmb_image;
  ree_agent::Agent_options agent;  // rpmb_image and log are set from the above

  // The TEE socket; empty path: <work_dir>/tee.sock.
  bool serve_socket = true;
  std::filesystem::path socket_path;
  unsigned socket_max_connections = 64;
  unsigned socket_max_per_process = 16;  // 0: only the overall limit
  unsigned socket_max_per_user = 48;     // 0: only the overall limit

  bool register_teec = true;
  std::string teec_name;  // TEEC_InitializeContext name ("" is NULL)

  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds start_timeout{10'000};
  std::chrono::milliseconds core_stage_timeout{120'000};
  std::chrono::milliseconds poll_interval{10};

  // Operator log; default: standard error, tagged "ree_nw: ".
  std::function<void(std::string_view)> log;

  // Called once, on a thread of the machine, when a watched secure task
  // has died (watch_secure_task): its name and the operator's line.
  std::function<void(const std::string &task, const std::string &line)> on_secure_side_lost;
};

enum class Nw_state {
  waiting,   // for the secure side's start-up report
  starting,  // the driver's start-up sequence runs
  running,   // clients are served
  failed,    // the secure side or the start-up sequence failed
  stopped,
  secure_side_lost,  // a watched core service died: every request fails (no restart)
};

[[nodiscard]] const char *to_string(Nw_state s);

struct Nw_stats {
  ree_driver::Driver_stats driver;  // driver.out_ring.overflows: laps of the secure side
  uint64_t doorbells = 0;           // out-ring doorbells seen
  uint64_t interrupts = 0;          // notification interrupts raised
  uint64_t file_requests = 0;       // REE file requests the agent carried out
  Tee_socket_stats socket;
};

class Normal_world {
 public:
  // Null with *error when the machine's RAM, the provisioning, the REE root
  // or the socket cannot be set up.
  [[nodiscard]] static std::unique_ptr<Normal_world> create(Machine &m, Normal_world_config config,
                                                            std::string *error);
  ~Normal_world();
  Normal_world(const Normal_world &) = delete;
  Normal_world &operator=(const Normal_world &) = delete;

  [[nodiscard]] Nw_state state() const;
  // Waits until the driver runs or start-up failed; true when it runs.
  [[nodiscard]] bool wait_running(std::chrono::milliseconds timeout) const;

  // Declared in host_monitor/monitor.h (which cannot share a file with
  // host_machine/machine.h).
  [[nodiscard]] Monitor &monitor();
  [[nodiscard]] ree_agent::Agent &agent() { return *agent_; }
  [[nodiscard]] const std::shared_ptr<ree_driver::Tee_driver_core> &driver() const { return driver_; }
  [[nodiscard]] Tee_socket_server *socket() { return socket_.get(); }

  [[nodiscard]] const Ns_memory &queue_memory() const { return queue_.memory(); }
  [[nodiscard]] const Ns_memory &pool() const { return pool_.memory(); }
  [[nodiscard]] const Ns_memory &ree_buffer() const { return ree_.memory(); }
  [[nodiscard]] const Ns_memory &boot_page() const { return boot_page_.memory(); }  // secure
  [[nodiscard]] unsigned notification_irq() const { return config_.notification_irq; }
  [[nodiscard]] const std::filesystem::path &socket_path() const { return config_.socket_path; }

  [[nodiscard]] Nw_stats stats() const;

  // Core services of the secure side (the gateway, the loader, ...) whose
  // death ends the TEE: when `task` ends, the normal world logs it
  // ("secure task <name> ... : the secure world is gone"), its state
  // becomes secure_side_lost, the driver fails every request in flight and
  // every new one at once (TEEC_ERROR_COMMUNICATION, origin COMMS), and
  // on_secure_side_lost is called. There is no restart. Watch a service
  // once it has been started (after wait_running for the core services).
  void watch_secure_task(const Task_ref &task, const std::string &name);
  // The line that reported the loss; empty while the secure side lives.
  [[nodiscard]] std::string lost_reason() const;

 private:
  class Transport;
  class Agent_sink;

  Normal_world(Machine &m, Normal_world_config config);
  [[nodiscard]] bool set_up(std::string *error);
  void on_startup_done();
  void on_startup_failed();
  void on_doorbell();
  void starter();
  void log(std::string_view text) const;

  Machine &machine_;
  Normal_world_config config_;
  Ram_block queue_, pool_, ree_, boot_page_;  // freed last

  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<ree_agent::Agent> agent_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Agent_sink> sink_;
  std::shared_ptr<ree_driver::Tee_driver_core> driver_;
  std::unique_ptr<Driver_backend> backend_;
  std::unique_ptr<Tee_socket_server> socket_;
  bool smc_installed_ = false;
  bool teec_registered_ = false;  // starter thread, then the destructor after join

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // state_ or start_requested_ changed
  Nw_state state_ = Nw_state::waiting;  // guarded by mu_
  std::string lost_reason_;             // guarded by mu_
  bool start_requested_ = false;        // guarded by mu_
  bool stopping_ = false;               // guarded by mu_
  std::thread starter_;
  std::vector<std::shared_ptr<void>> watches_;  // guarded by mu_; ended first by the destructor
};

}  // namespace host
