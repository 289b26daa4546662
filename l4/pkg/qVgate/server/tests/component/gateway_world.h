// The gateway's component tests: one machine per test program, with this
// process as a local task that plays every partner of the gateway:
//   - the secure monitor (Fake_monitor, the machine's SMC handler),
//   - the start-up program behind "ned_goon_signal" (a thread counting signals),
//   - the reporting services (calls to "qvgate_msg"),
//   - the loader behind "zor_loader" and a service "tester_server",
//   - the normal world (Normal_world: the queue memory in a file that the
//     gateway maps through its test mapping library, and the interrupt).
// Each test starts its own gateway task; the gates outlive it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <host_machine/machine.h>
#include <l4/sys/ipc.h>

#include "nq_wire.h"

namespace qvgate_ct {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr unsigned kIrqLine = 9;
inline constexpr uint64_t kQueuePhys = 0x3000;  // offset in the queue file
inline constexpr uint64_t kRegion = 64 + 16 * 64;
inline constexpr uint64_t kQueueSize = 3 * kRegion;
inline constexpr uint64_t kQueueFileSize = 16384;  // holds kQueuePhys + kQueueSize

// The kernel clock's speed for this program (real time: 1).
double clock_scale();
// A watchdog for blocking IPC of the tests: 10 s of real time.
l4_timeout_t watchdog();

// ---- the secure monitor ------------------------------------------------------------

struct Smc_seen {
  std::array<uint64_t, 8> in{};
  Clock::time_point at;
  uint32_t fid() const { return uint32_t(in[0]); }
};

class Fake_monitor {
 public:
  std::atomic<int64_t> irq{kIrqLine};
  std::atomic<uint64_t> queue_addr{kQueuePhys};
  std::atomic<uint64_t> queue_size{kQueueSize};

  void call(const uint64_t in[8], uint64_t out[4]);

  // Every call but polls, oldest first.
  [[nodiscard]] std::vector<Smc_seen> calls();
  // Their identifiers, without doorbells too.
  [[nodiscard]] std::vector<uint32_t> sequence();
  [[nodiscard]] size_t count(uint32_t fid);
  [[nodiscard]] std::optional<Smc_seen> last(uint32_t fid);
  [[nodiscard]] bool wait_for(uint32_t fid, size_t n, std::chrono::milliseconds limit = 10s);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Smc_seen> calls_;  // guarded by lock_
  size_t polls_ = 0;             // guarded by lock_
};

// ---- the loader and a service of the service table ---------------------------------

struct Loader_call {
  uint32_t op;
  uint64_t addr;
  uint32_t size;
};

// ---- the world ---------------------------------------------------------------------

struct Gateway_options {
  bool ned = true;
  bool arm_smc = true;
  std::vector<std::string> env{};  // more "NAME=value" for the gateway
};

class World {
 public:
  static World &get();

  host::Machine &machine();
  void set_monitor(Fake_monitor *m);

  // Signals of the start-up program since reset.
  void reset_signals();
  [[nodiscard]] size_t signals();
  [[nodiscard]] bool wait_signals(size_t n, std::chrono::milliseconds limit = 10s);

  // The loader stand-in.
  void reset_loader(bool refuse_handler = false, bool no_capability = false, bool hold_handler = false);
  [[nodiscard]] std::vector<Loader_call> loader_calls();   // to "zor_loader"
  [[nodiscard]] std::vector<Loader_call> handler_calls();  // to the handler's gate
  [[nodiscard]] bool wait_handler_calls(size_t n, std::chrono::milliseconds limit = 10s);
  void release_handler();
  [[nodiscard]] std::vector<std::array<uint64_t, 3>> tester_calls();

  // A gateway task with the usual capabilities.
  [[nodiscard]] host::Task_ref start_gateway(const Gateway_options &o = {});
  [[nodiscard]] std::string queue_file() const;

  struct State;
  State *s = nullptr;
};

// A call of the test task on one of the gateway's services. Retries while
// the gate's server is not bound yet (a gateway that is still starting).
struct Call_result {
  long label = 0;
  unsigned words = 0, items = 0;
  std::array<l4_umword_t, 4> mr{};
};
Call_result call_service(const char *cap, long label, const std::vector<uint64_t> &words,
                         l4_cap_idx_t rcv_slot = L4_INVALID_CAP);
// A start-up report: code (and status) to "qvgate_msg".
long report(uint64_t code, std::optional<uint64_t> status = std::nullopt);

// ---- the normal world's side of the queue memory ---------------------------------

class Normal_world {
 public:
  Normal_world();
  ~Normal_world();

  void clear();  // all zeros (before a gateway starts)
  // The version record the gateway wrote at offset 0.
  [[nodiscard]] std::string version();
  // Headers of the three rings: capacity and producer 0.
  void format(uint64_t cmd_cap = 16, uint64_t out_cap = 16, uint64_t sync_cap = 16);
  void push(unsigned ring, const qvgate::Nq_entry &e);  // 0 command, 2 synchronous
  void raise();                                         // the notification interrupt
  // Entries of the out ring published since the last take.
  [[nodiscard]] std::vector<qvgate::Nq_entry> take_out();
  // Waits until `n` entries have been taken in all.
  [[nodiscard]] bool wait_out(size_t n, std::chrono::milliseconds limit = 10s);
  [[nodiscard]] const std::vector<qvgate::Nq_entry> &out() const { return out_; }

  uint64_t *header(unsigned ring);

 private:
  uint64_t *word(unsigned ring, uint64_t off);
  unsigned char *base_ = nullptr;
  uint64_t out_index_ = 0;
  std::vector<qvgate::Nq_entry> out_;
};

// ---- the fixture -----------------------------------------------------------------

class Gateway_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the gateway and runs the core-services stage with `services`
  // reports of success and the final one, up to its start-up report.
  void boot(size_t services = 1, const Gateway_options &o = {});
  // Command 66 and the core-TEE stage up to the echo.
  void start_core_tee();
  [[nodiscard]] bool logged(const std::string &text);

  World &w = World::get();
  unsigned slots_ = 0;  // capability slots of the test task at the start
  std::string version;  // the version record as boot() found it
  Fake_monitor mon;
  Normal_world nw;
  host::Task_ref gw;
};

}  // namespace qvgate_ct
