// A machine with the normal world and the stand-in secure side, started.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <host_machine/machine.h>

#include "ree_nw/normal_world.h"
#include "stand_in_secure.h"

namespace host::test {

using namespace std::chrono_literals;

inline Machine_config quiet_machine() {
  Machine_config c;
  c.echo_log = false;
  return c;
}

// Polls `cond` for up to `limit` (the watchdog of asynchronous effects).
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so an effect that came during the final sleep still counts.
  return cond();
}

class Nw_fixture : public ::testing::Test {
 protected:
  // Tests may change the configuration before calling boot().
  Normal_world_config config() {
    Normal_world_config c;
    c.poll_interval = 5ms;
    c.request_timeout = 20s;
    // The callback captures the fixture, and log_mu_ and log_ are destroyed before `nw` because
    // they are declared after it. TearDown therefore has to reset `nw` while they still exist.
    c.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> g(log_mu_);
      log_.emplace_back(line);
    };
    return c;
  }

  void boot(Normal_world_config c, Stand_in_secure::Options secure = {}) {
    std::string error;
    nw = Normal_world::create(machine, std::move(c), &error);
    // A failed ASSERT returns only from boot(), not from the test that called it.
    ASSERT_TRUE(nw) << error;
    stand_in = std::make_unique<Stand_in_secure>(machine, secure);
    if (!secure.report_startup) return;
    ASSERT_TRUE(stand_in->wait_started(10s)) << problems();
    ASSERT_TRUE(nw->wait_running(20s)) << to_string(nw->state()) << "; " << log_text();
  }
  void boot() { boot(config()); }

  // Taken before any test body runs, so it is the level that TearDown expects to find again.
  void SetUp() override { free_at_start_ = machine.memory().stats(); }

  void TearDown() override {
    // The problems must be read before the reset below destroys the object that holds them; a test
    // that never booted has none.
    if (stand_in) {
      EXPECT_TRUE(stand_in->problems().empty()) << problems();
    }
    stand_in.reset();
    nw.reset();
    // The normal world gave back every block of RAM it took.
    const memory::Stats now = machine.memory().stats();
    EXPECT_EQ(now.nonsecure_free, free_at_start_.nonsecure_free);
    EXPECT_EQ(now.secure_free, free_at_start_.secure_free);
  }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> g(log_mu_);
    return log_;
  }
  std::string log_text() {
    std::string s;
    for (const auto &l : log_lines())
      s += l + "\n";
    return s;
  }
  size_t log_count(const std::string &needle) {
    size_t n = 0;
    for (const auto &l : log_lines())
      n += l.find(needle) != std::string::npos;
    return n;
  }
  std::string problems() {
    std::string s;
    if (stand_in)
      for (const auto &p : stand_in->problems())
        s += p + "; ";
    return s;
  }

  // Declared first and so destroyed last, as the other two are built on it.
  Machine machine{quiet_machine()};
  std::unique_ptr<Normal_world> nw;
  std::unique_ptr<Stand_in_secure> stand_in;

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_;
  memory::Stats free_at_start_;
};

}  // namespace host::test
