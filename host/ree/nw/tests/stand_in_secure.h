// A stand-in for the secure side, as a local task of the machine with the
// capabilities the gateway has ("arm_smc", an IRQ, the ICU). Its one thread
// does what the gateway and the loader do, written from the ring and
// message formats alone:
//  - asks the monitor for the notification interrupt and binds an IRQ to
//    that ICU line, asks for the queue memory and maps it from the RAM
//    memfd by physical address, writes the version record, reports start-up
//    done with SMC 0xB2000007 (RAM is reached through the machine's view, as
//    the secure side would map it through sigma0);
//  - on each interrupt (and every few milliseconds) drains the command and
//    synchronous rings, carries out commands 65, 66, 67/2 and 67/0 (OP-TEE
//    messages in the registered pool, answered with fixed results by one
//    fake TA) and echoes every entry into the out ring, a batch in reverse
//    order, then rings the doorbell SMC;
//  - on request of the test, posts REE file and REE time requests and
//    waits for their answers on the synchronous ring, or overfills the out
//    ring.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <host_machine/machine.h>

#include "ree_driver/nq_wire.h"
#include "ree_nw/ns_memory.h"

namespace host::test {

// The fake TA's UUID, and one that the stand-in refuses to open.
inline constexpr std::array<uint8_t, 16> kTaUuid = {0x8a, 0xaa, 0xf2, 0x00, 0x24, 0x50, 0x11, 0xe4,
                                                    0xab, 0xe2, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b};
inline constexpr std::array<uint8_t, 16> kMissingTaUuid = {0xde, 0xad, 0, 0, 0, 0, 0, 0,
                                                           0,    0,    0, 0, 0, 0, 0, 1};

// The fake TA's commands.
enum Ta_command : uint32_t {
  kTaAdd = 1,      // p0 value in (a, b) -> p1 value out (a + b, a ^ b)
  kTaReverse = 2,  // p0 memory inout: reversed in place
  kTaFill = 3,     // p0 memory out, p1 value in (byte, count): count bytes; short buffer when too small
  kTaFail = 4,     // answers TEEC_ERROR_OUT_OF_MEMORY from the TA
  kTaRefuse = 5,   // leaves the message record untouched
  kTaSum = 6,      // p0 memory in -> p1 value out (size, byte sum)
};
inline constexpr uint32_t kTaFailResult = 0xFFFF000C;

struct Opened_session {
  std::array<uint8_t, 16> ta{};
  uint32_t login = 0;
  std::array<uint8_t, 16> client{};
};

class Stand_in_secure {
 public:
  struct Options {
    bool report_startup = true;   // SMC 0xB2000007 after the version record
    bool reverse_batches = true;  // echo each drained batch last-first
    std::string version = "stand-in secure side 1.0";
  };

  Stand_in_secure(Machine &m, Options options);
  explicit Stand_in_secure(Machine &m) : Stand_in_secure(m, Options{}) {}
  ~Stand_in_secure();

  // True once start-up done was reported (false when set-up failed).
  [[nodiscard]] bool wait_started(std::chrono::milliseconds timeout);

  // An REE file request: `request` is copied to the start of the REE
  // buffer, {68, 8} goes into the out ring; returns the whole buffer once
  // the answer is on the synchronous ring, nullopt when none came in time.
  [[nodiscard]] std::optional<std::vector<uint8_t>> file_request(const std::vector<uint8_t> &request,
                                                                 std::chrono::milliseconds timeout);
  // An REE time request (w3: 1 uptime, 0 wall clock); the answer entry.
  [[nodiscard]] std::optional<ree_driver::nq::Entry> time_request(uint64_t clock,
                                                                  std::chrono::milliseconds timeout);
  // Writes `count` entries of an unknown code into the out ring at once,
  // then rings the doorbell once.
  [[nodiscard]] bool overfill_out_ring(uint64_t count, std::chrono::milliseconds timeout);

  // Observations (thread-safe).
  [[nodiscard]] std::vector<std::string> problems() const;  // formats the stand-in found wrong
  [[nodiscard]] std::map<uint32_t, Opened_session> sessions() const;
  [[nodiscard]] std::vector<ree_driver::nq::Entry> commands() const;
  [[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> registered_pool() const;
  [[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> ree_buffer() const;
  [[nodiscard]] uint64_t interrupts() const;  // IRQ messages received
  [[nodiscard]] int64_t irq_line() const;
  [[nodiscard]] uint64_t out_capacity() const;

 private:
  struct Ring {
    uint8_t *base = nullptr;
    uint64_t capacity = 0;
    uint64_t index = 0;  // our consumer (command, sync) or producer (out) index
  };
  using Job = std::function<void()>;

  void run();
  [[nodiscard]] bool set_up();
  void poll_rings();
  void handle(const ree_driver::nq::Entry &e);
  void run_message(uint64_t phys, uint64_t size);
  void append_out(const ree_driver::nq::Entry &e);
  void ring_doorbell();
  // Our view of [phys, phys + size), remembered for ns_ptr; null when not RAM.
  [[nodiscard]] uint8_t *map_range(uint64_t phys, uint64_t size);
  [[nodiscard]] std::array<uint64_t, 4> smc(uint32_t fid, uint64_t x1 = 0, uint64_t x2 = 0);
  [[nodiscard]] uint8_t *ns_ptr(uint64_t phys, uint64_t size);  // inside a range we mapped, or null
  void problem(const std::string &what);
  [[nodiscard]] bool post(Job job);

  Machine &machine_;
  const Options options_;
  Obj_ref irq_;
  Task_ref task_;

  // Thread-only state.
  struct Window {
    uint64_t phys;
    uint64_t size;
    uint8_t *bytes;
  };
  std::vector<Window> windows_;
  Ring cmd_, out_, sync_;
  uint8_t *queue_ = nullptr;
  uint64_t queue_size_ = 0;
  uint8_t *ree_ = nullptr;
  uint64_t ree_size_ = 0;
  uint64_t next_token_ = 0x5ec00000;
  std::function<void(const ree_driver::nq::Entry &)> on_file_answer_;
  std::function<void(const ree_driver::nq::Entry &)> on_time_answer_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;                                       // guarded by mu_
  std::optional<bool> started_;                             // guarded by mu_
  std::deque<Job> jobs_;                                    // guarded by mu_
  std::vector<std::string> problems_;                       // guarded by mu_
  std::map<uint32_t, Opened_session> sessions_;             // guarded by mu_
  uint32_t next_session_ = 1;                               // guarded by mu_
  std::vector<ree_driver::nq::Entry> commands_;             // guarded by mu_
  std::optional<std::pair<uint64_t, uint64_t>> pool_;       // guarded by mu_
  std::optional<std::pair<uint64_t, uint64_t>> ree_range_;  // guarded by mu_
  uint64_t interrupts_ = 0;                                 // guarded by mu_
  int64_t irq_line_ = -1;                                   // guarded by mu_
  uint64_t out_capacity_ = 0;                               // guarded by mu_
  std::thread thread_;
};

}  // namespace host::test
