// A machine booted the way the product boots: a boot directory holding the
// built programs under the names of the boot description, the start-up
// program with a description (the default one unless a test changes it),
// and the normal world (monitor, driver, agent) answering the SMCs.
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

#include "loader_stand_in.h"
#include "monitor_view.h"
#include "ree_nw/normal_world.h"

namespace host::system_test {

using namespace std::chrono_literals;

// `text` with the first `from` replaced by `to`; fails the test when absent.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in the description";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class System_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_dir_ = std::filesystem::path(machine.work_dir()) / "boot";
    std::filesystem::create_directories(boot_dir_);
    // The names the default description asks for; the loader, the storage
    // server and the security manager are not built here and are skipped.
    std::filesystem::create_symlink(QVGATE_PROGRAM, boot_dir_ / "qVgate");
    std::filesystem::create_symlink(QVMAP_PROGRAM, boot_dir_ / "qVmap");
  }

  [[nodiscard]] const std::filesystem::path &boot_dir() const { return boot_dir_; }

  void TearDown() override {
    // The secure tasks go first so that no SMC reaches a normal world that
    // is going away; then the start-up program, then the normal world.
    if (startup) {
      for (const char *t : {"qvgate", "qvmap"}) {
        const Task_ref r = startup->task(t);
        if (r.valid()) machine.kill(r);
      }
    }
    loader.reset();
    startup.reset();
    nw.reset();
  }

  Normal_world_config nw_config() {
    Normal_world_config c;
    c.poll_interval = 5ms;
    c.request_timeout = 20s;
    c.start_timeout = 20s;
    c.core_stage_timeout = 30s;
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
    boot::Parse_result d = boot::parse_description(description);
    ASSERT_TRUE(d.is_ok()) << d.error().to_string();
    boot::Startup_options o;
    o.boot_dir = boot_dir_.string();
    o.platform.emplace("sigma0", machine.sigma0());
    o.platform.emplace("rom", machine.rom());
    o.report_timeout = 20s;
    o.log = [this](int, const std::string &line) { remember("boot: ", line); };
    startup = boot::Startup::boot(machine, std::move(d).take(), std::move(o), &error);
    ASSERT_TRUE(startup) << error;
    // Calls to the loader's gate wait until it is served, so the stand-in
    // may come after the gateway has started.
    loader = std::make_unique<Loader_stand_in>(machine, startup->gate("tee_server_s"));
    const std::string why = loader->wait_ready();
    ASSERT_TRUE(why.empty()) << why;
  }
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
      for (const auto &l : log_) s += l + "\n";
    }
    if (startup)
      for (const char *t : {"qvgate", "qvmap"}) {
        const Task_ref r = startup->task(t);
        if (!r.valid()) continue;
        for (const auto &l : machine.log_lines(r)) s += std::string(t) + ": " + l + "\n";
      }
    return s;
  }

  Machine machine{[] {
    Machine_config c;
    c.echo_log = false;
    return c;
  }()};
  std::unique_ptr<Normal_world> nw;
  std::unique_ptr<boot::Startup> startup;
  std::unique_ptr<Loader_stand_in> loader;  // the absent loader's client gate

 private:
  void remember(std::string_view who, std::string_view line) {
    std::lock_guard<std::mutex> g(log_mu_);
    log_.push_back(std::string(who) + std::string(line));
  }

  std::filesystem::path boot_dir_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace host::system_test
