// A stand-in for the secure side, written from the ring and message formats
// independently of the driver's own ring code: a dispatcher thread that
// drains the command and synchronous rings on each interrupt, four workers
// that carry out commands (so echoes come back in any order) and echo them
// unchanged into the out ring, a loader that parses OP-TEE records in the
// registered pool and checks them as the secure side does, and one fake TA.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event.h"
#include "ree_driver/nq_wire.h"
#include "ree_driver/optee_msg_wire.h"
#include "ree_driver/queue_layout.h"
#include "ree_driver/transport.h"

namespace ree_driver::testing {

// The fake TA's commands.
enum Ta_command : uint32_t {
  kTaAdd = 1,        // p0 value in (a, b); p1 value out: a + b, a ^ b
  kTaReverse = 2,    // p0 memref inout: bytes reversed in place
  kTaFill = 3,       // p0 memref out, p1 value in (byte, count): count bytes; SHORT_BUFFER when too small
  kTaSleep = 4,      // p0 value in: sleeps a milliseconds; p1 value out: a, b echoed
  kTaRefuse = 5,     // the loader leaves the record untouched
  kTaBadOrigin = 6,  // writes an impossible return origin
  kTaPhys = 7,       // p0 memref (any direction): p1 value out = its physical address (lo, hi)
};

inline constexpr uint8_t kTaUuidOctets[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                              0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80};

struct Fake_session {
  std::array<uint8_t, 16> ta{};
  uint32_t login = 0;
  std::array<uint8_t, 16> client{};
};

// What a command worker does with an entry before the echo.
enum class Echo_action { echo, drop, corrupt };

class Fake_secure_side {
 public:
  struct Options {
    unsigned workers = 4;
    std::chrono::milliseconds core_stage_delay{0};
    bool echo_core_stage = true;
  };

  Fake_secure_side(const Queue_layout &queue, Event &irq, Event &doorbell, Options options);
  Fake_secure_side(const Queue_layout &queue, Event &irq, Event &doorbell)
      : Fake_secure_side(queue, irq, doorbell, Options{}) {}
  ~Fake_secure_side();

  void write_version(const std::string &text);
  void write_raw_version(int32_t length, const std::string &text);

  // Decides per command entry; default: echo.
  void set_echo_policy(std::function<Echo_action(const nq::Entry &)> policy);

  // The secure side's own requests; returns the answer seen on the
  // synchronous ring, or nothing after the time-out.
  std::optional<nq::Entry> request(uint64_t sub, uint64_t w3, std::chrono::milliseconds timeout);
  // Writes an entry into the out ring (and rings) as a misbehaving secure side could.
  void append_out(const nq::Entry &e);
  // Overwrites the out ring's producer field with anything.
  void poke_out_producer(uint64_t value);

  // Observations.
  std::vector<nq::Entry> commands() const;
  std::optional<std::pair<uint64_t, uint64_t>> registered_pool() const;
  std::optional<std::pair<uint64_t, uint64_t>> ree_buffer() const;
  std::map<uint32_t, Fake_session> sessions() const;
  uint64_t max_concurrent() const { return max_concurrent_.load(); }
  std::vector<nq::Entry> sync_answers() const;

 private:
  struct Ring {
    std::byte *base = nullptr;
    uint64_t size = 0;
  };
  static uint64_t &field(const Ring &r, uint64_t offset);
  static nq::Entry read_entry(const Ring &r, uint64_t i);
  static uint64_t capacity_of(const Ring &r);

  void dispatcher();
  void worker();
  void handle(nq::Entry e);
  void run_message(uint64_t phys);
  void echo(const nq::Entry &e);
  void on_answer(const nq::Entry &e);

  // Loader parts.
  bool in_pool(uint64_t addr, uint64_t size) const;
  std::byte *pool_ptr(uint64_t phys) const;
  uint32_t run_ta(uint32_t session, uint32_t func, optee::Msg_param *params, unsigned n, uint32_t &origin);

  Ring cmd_, out_, sync_;
  Event &irq_;
  Event &doorbell_;
  Options options_;
  std::byte *pool_base_ = nullptr;  // our mapping of the pool, known from the test
  uint64_t pool_base_phys_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::deque<nq::Entry> jobs_;                            // guarded by mu_
  std::vector<nq::Entry> commands_;                       // guarded by mu_
  std::optional<std::pair<uint64_t, uint64_t>> pool_;     // guarded by mu_
  std::optional<std::pair<uint64_t, uint64_t>> ree_;      // guarded by mu_
  std::map<uint32_t, Fake_session> sessions_;             // guarded by mu_
  uint32_t next_session_ = 1;                             // guarded by mu_
  std::function<Echo_action(const nq::Entry &)> policy_;  // guarded by mu_
  std::map<uint64_t, std::optional<nq::Entry>> answers_;  // by sub-type; guarded by mu_
  std::vector<nq::Entry> sync_answers_;                   // guarded by mu_
  uint64_t next_request_token_ = 0x5ec0000;               // guarded by mu_

  std::mutex out_mu_;  // guards out_index_ and the out ring's slots
  uint64_t out_index_ = 0;
  uint64_t cmd_index_ = 0;   // dispatcher only
  uint64_t sync_index_ = 0;  // dispatcher only

  std::atomic<uint64_t> busy_{0};
  std::atomic<uint64_t> max_concurrent_{0};
  std::thread dispatcher_;
  std::vector<std::thread> workers_;

 public:
  // The pool as the test allocated it; the loader still uses only what 67/2 registered.
  void set_pool_mapping(std::byte *base, uint64_t phys) {
    pool_base_ = base;
    pool_base_phys_ = phys;
  }
};

// A transport over two test events.
class Loopback_transport : public Transport {
 public:
  Loopback_transport(Event &irq, Event &doorbell) : irq_(irq), doorbell_(doorbell) {}
  void raise_interrupt() override { irq_.raise(); }
  bool wait_doorbell(std::chrono::milliseconds timeout) override { return doorbell_.wait(timeout); }

 private:
  Event &irq_;
  Event &doorbell_;
};

// Backing memory: queue memory, pool and REE buffer at fixed physical addresses.
struct Fake_memory {
  static constexpr uint64_t kQueuePhys = 0x40000000;
  static constexpr uint64_t kPoolPhys = 0x50000000;
  static constexpr uint64_t kReePhys = 0x60000000;

  explicit Fake_memory(uint64_t queue_bytes = 3 * 4096, uint64_t pool_bytes = 256 * 1024)
      : queue((queue_bytes + 7) / 8),
        pool((pool_bytes + 7) / 8),
        queue_size(queue_bytes),
        pool_size(pool_bytes) {}

  Region queue_region() { return {reinterpret_cast<std::byte *>(queue.data()), queue_size, kQueuePhys}; }
  Region pool_region() { return {reinterpret_cast<std::byte *>(pool.data()), pool_size, kPoolPhys}; }

  std::vector<uint64_t> queue;
  std::vector<uint64_t> pool;
  uint64_t queue_size;
  uint64_t pool_size;
};

}  // namespace ree_driver::testing
