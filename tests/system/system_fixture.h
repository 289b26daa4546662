// A machine booted the way the product boots: a boot directory holding the
// built programs and boot-ROM files under the names of the boot description
// and the loader (served as the machine's "rom"), the start-up program with
// a description (the default one unless a test changes it), and the normal
// world (monitor, driver, agent) answering the SMCs. The loader is always
// built and serves its client gate.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <host_boot/default_description.h>
#include <host_boot/parse.h>
#include <host_boot/startup.h>
#include <host_machine/machine.h>

#include "monitor_view.h"
#include "ree_nw/normal_world.h"
#include "stderr_tap.h"
#include "system_boot.h"

namespace host::system_test {

using namespace std::chrono_literals;

// `text` with the first `from` replaced by `to`; fails the test when absent.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in the description";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The normal world's polling and time-outs on a test machine: short polls,
// and time-outs that end a hung call but outlast a loaded (or sanitized)
// machine's slow steps.
inline void use_test_timing(Normal_world_config &c) {
  c.poll_interval = 5ms;
  c.request_timeout = 20s;  // every call's watchdog
  c.start_timeout = 20s;
  c.core_stage_timeout = 30s;
}

// Fails the test when a directory it names is still there at the end of
// the test (it is destroyed after the machine and the boot directory).
class Left_behind_check {
 public:
  Left_behind_check() = default;
  ~Left_behind_check() {
    for (const std::filesystem::path &p : paths_) {
      std::error_code ec;
      if (std::filesystem::exists(p, ec)) ADD_FAILURE() << p << " was left behind";
    }
  }
  Left_behind_check(const Left_behind_check &) = delete;
  Left_behind_check &operator=(const Left_behind_check &) = delete;
  void watch(std::filesystem::path p) { paths_.push_back(std::move(p)); }

 private:
  std::vector<std::filesystem::path> paths_;
};

class System_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    left_behind_.watch(machine.work_dir());
    left_behind_.watch(boot_dir());
    // The programs this build has; those it lacks are skipped by the
    // start-up program.
    const std::string why = tee_system::link_boot_files(boot_dir());
    ASSERT_TRUE(why.empty()) << why;
    // The device's image key and the signed TA images in the REE.
    const std::string prep = tee_system::prepare_machine_dir(machine.work_dir());
    ASSERT_TRUE(prep.empty()) << prep;
  }

  [[nodiscard]] const std::filesystem::path &boot_dir() const { return boot_home_.path(); }

  void TearDown() override {
    // The secure tasks go first so that no SMC reaches a normal world that
    // is going away; then the start-up program, then the normal world.
    if (startup) tee_system::end_secure_tasks(machine, *startup);
    startup.reset();
    nw.reset();
  }

  virtual Normal_world_config nw_config() {
    Normal_world_config c;
    use_test_timing(c);
    c.socket_path = std::filesystem::path(machine.work_dir()) / "tee.sock";
    c.log = [this](std::string_view line) { remember("nw: ", line); };
    return c;
  }

  // The normal world first (it answers the gateway's first SMC), then the
  // start-up program with `description`.
  void start_normal_world(Normal_world_config c) {
    std::string error;
    nw = Normal_world::create(machine, std::move(c), &error);
    ASSERT_TRUE(nw) << error;
  }
  void start_secure_side(std::string_view description) {
    std::string error;
    boot::Parse_result d = boot::parse_description(std::string(description));
    ASSERT_TRUE(d.is_ok()) << d.error().to_string();
    boot::Startup_options o = tee_system::startup_options(
        machine, boot_dir(), [this](int, const std::string &line) { remember("boot: ", line); });
    startup = boot::Startup::boot(machine, std::move(d).take(), std::move(o), &error);
    ASSERT_TRUE(startup) << error;
  }
  // Once the secure side runs (its later stages have started the core
  // services): the death of a core service ends the TEE for the normal
  // world.
  void watch_core_services() { tee_system::watch_core_services(*nw, *startup); }
  void boot(std::string_view description, Normal_world_config c) {
    ASSERT_NO_FATAL_FAILURE(start_normal_world(std::move(c)));
    ASSERT_NO_FATAL_FAILURE(start_secure_side(description));
  }
  void boot(std::string_view description) { boot(description, nw_config()); }
  void boot_default() { boot(boot::default_description_text()); }

  // The identifiers the monitor saw, in order, restricted to `of` (all when empty).
  std::vector<uint32_t> fids(const std::vector<uint32_t> &of = {}) {
    std::vector<uint32_t> out;
    for (const Seen_smc &s : smc_calls(*nw))
      if (of.empty() || std::find(of.begin(), of.end(), s.fid) != of.end()) out.push_back(s.fid);
    return out;
  }

  // Waits until one of our log lines contains `needle`; false on time-out.
  bool wait_logged(std::string_view needle, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(log_mu_);
        for (const auto &l : log_)
          if (l.find(needle) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // What went wrong, for failure messages: our log lines and the tasks'.
  std::string diagnostics() {
    std::string s;
    {
      std::lock_guard<std::mutex> g(log_mu_);
      for (const auto &l : log_)
        s += l + "\n";
    }
    if (startup)
      for (const char *t : {"qvgate", "qvmap", "loader", "sst", "secmgr"}) {
        const Task_ref r = startup->task(t);
        if (!r.valid()) continue;
        for (const auto &l : machine.log_lines(r))
          s += std::string(t) + ": " + l + "\n";
      }
    return s;
  }

  // The log lines of the start-up program's task `name` (empty when it did not start).
  std::vector<std::string> task_log(const char *name) {
    const Task_ref r = startup ? startup->task(name) : Task_ref{};
    return r.valid() ? machine.log_lines(r) : std::vector<std::string>{};
  }

  // Standard error of this process and of every task process (the TAs too).
  Stderr_tap tap;

 private:
  Left_behind_check left_behind_;                      // goes last
  tee_system::Temp_dir boot_home_{"tee-system-test"};  // made before the machine, removed after it

 protected:
  Machine machine{tee_system::machine_config(boot_home_.path())};
  std::unique_ptr<Normal_world> nw;
  std::unique_ptr<boot::Startup> startup;

 private:
  void remember(std::string_view who, std::string_view line) {
    std::lock_guard<std::mutex> g(log_mu_);
    log_.push_back(std::string(who) + std::string(line));
  }

  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace host::system_test
