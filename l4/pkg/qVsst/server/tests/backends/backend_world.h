// The machine of the back-end tests: this process is a local task of it
// with "qvgate_vfs" (served by libqVgate's stand-in, which rings the
// normal world's agent in place of the gateway) and "qvmap_map_ns" (the
// qVmap task maps the REE buffer in the machine's RAM).
//
// Backend_test gives each test a fresh agent with its own REE root and
// eMMC RPMB image, the storage keys of a known boot key block, and a hook
// that sees (and may change) every request the agent gets.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ree_agent/agent.h"

namespace sst_test {

// The key material of the boot key block.
struct Boot_keys {
  std::array<uint8_t, 32> rpmb_auth{};
  std::array<uint8_t, 16> hw{};
};
[[nodiscard]] Boot_keys default_boot_keys();
// Runs the server's key initialisation over a boot page holding `k`: 0, or
// -1 (then no key is available).
[[nodiscard]] int load_boot_keys(const Boot_keys &k);
// Runs it with a monitor that fails: no key is available afterwards.
void drop_boot_keys();

// Sees every request before the agent; forward(buf, size) lets the agent
// answer it (the hook may change the request before and the answer after).
using Agent_hook = std::function<void(uint8_t *buf, size_t size, const std::function<void()> &forward)>;

class Backend_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new agent on the same root and image (the normal world restarted).
  void restart_agent(const ree_agent::Rpmb_geometry &geometry = {});
  void set_hook(Agent_hook hook);
  ree_agent::Agent &agent() { return *agent_; }
  ree_agent::Rpmb_device &emmc() { return *agent_->rpmb(); }
  // Host path of an REE path ("/data/vendor/pyx/x" -> <root>/data/vendor/pyx/x).
  [[nodiscard]] std::filesystem::path host_path(const std::string &ree) const;
  [[nodiscard]] const std::filesystem::path &dir() const { return dir_; }

 private:
  void start_agent(const ree_agent::Rpmb_geometry &geometry);

  std::filesystem::path dir_;
  std::unique_ptr<ree_agent::Agent> agent_;
  Agent_hook hook_;
};

}  // namespace sst_test
