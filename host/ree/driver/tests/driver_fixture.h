// A driver core started against the stand-in secure side, and a recording agent.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_secure_side.h"
#include "ree_driver/driver_core.h"

namespace ree_driver::testing {

// The text the harness writes as the version record; the driver has to return it unchanged.
inline const std::string kVersionText =
    "main  v1.4.2  3f9c2a1e  2024-05-17 10:22:31  buildhost-07  release  secure-world-user-level  ok";

// Stands in for the host's agent. The driver may call it while a test body reads it, so clocks and
// answer are used under mu, and files is atomic.
class Recording_agent : public Agent_sink {
 public:
  void ree_file_request() override { ++files; }
  Ree_time ree_time(Ree_clock clock) override {
    std::lock_guard<std::mutex> g(mu);
    clocks.push_back(clock);
    return answer;
  }
  std::atomic<int> files{0};
  std::mutex mu;
  std::vector<Ree_clock> clocks;
  Ree_time answer{12, 345678};
};

struct Harness_options {
  uint64_t queue_bytes = 3 * 4096;
  uint64_t pool_bytes = 256 * 1024;
  Fake_secure_side::Options secure;
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds core_stage_timeout{10'000};
  bool write_version = true;
  // The doorbell reaches the driver through doorbell() on a thread of the
  // harness, as the machine's SMC does; the receiver thread is woken only
  // when doorbell() leaves it wake-ups, and polls once a second.
  bool direct_doorbell = false;
};

// Owns memory, events, the stand-in and the driver; stops in the right order.
class Harness {
 public:
  explicit Harness(Harness_options o = {})
      : mem(o.queue_bytes, o.pool_bytes), transport(irq, o.direct_doorbell ? receiver_wake : doorbell) {
    auto l = split_queue_memory(mem.queue_region().base, mem.queue_size, Fake_memory::kQueuePhys);
    EXPECT_TRUE(l.ok());
    layout = *l;
    secure = std::make_unique<Fake_secure_side>(layout, irq, doorbell, o.secure);
    secure->set_pool_mapping(mem.pool_region().base, Fake_memory::kPoolPhys);
    if (o.write_version) secure->write_version(kVersionText);
    Driver_config c;
    c.queue_memory = mem.queue_region();
    c.pool = mem.pool_region();
    c.ree_buffer_phys = Fake_memory::kReePhys;
    c.ree_buffer_size = 8192;
    c.request_timeout = o.request_timeout;
    c.start_timeout = std::chrono::milliseconds(10'000);
    c.core_stage_timeout = o.core_stage_timeout;
    c.poll_interval = std::chrono::milliseconds(o.direct_doorbell ? 1000 : 5);
    c.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> g(log_mu);
      log.emplace_back(line);
    };
    driver = std::make_shared<Tee_driver_core>(c, transport, agent);
    if (o.direct_doorbell)
      forwarder = std::thread([this] {
        while (!forwarding_done)
          if (doorbell.wait(std::chrono::milliseconds(20))) ring();
      });
  }
  ~Harness() {
    forwarding_done = true;
    if (forwarder.joinable()) forwarder.join();
    driver->stop();
    secure.reset();
  }

  // Polls cond for up to 5 s (watchdog for asynchronous effects).
  template <class F>
  static bool eventually(F cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
  }

  // direct_doorbell: a doorbell as the machine's SMC gives it.
  void ring() {
    if (driver->doorbell()) receiver_wake.raise();
  }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> g(log_mu);
    return log;
  }

  Fake_memory mem;
  Queue_layout layout;
  Event irq;
  Event doorbell;
  Event receiver_wake;  // direct_doorbell: what doorbell() leaves to the receiver
  Loopback_transport transport;
  Recording_agent agent;
  std::unique_ptr<Fake_secure_side> secure;
  std::shared_ptr<Tee_driver_core> driver;
  std::mutex log_mu;
  std::vector<std::string> log;
  std::atomic<bool> forwarding_done{false};
  std::thread forwarder;  // direct_doorbell: doorbell events to ring()
};

inline Tee_uuid test_ta() {
  Tee_uuid u;
  std::copy(std::begin(kTaUuidOctets), std::end(kTaUuidOctets), u.octets.begin());
  return u;
}

}  // namespace ree_driver::testing
