// The normal world's agent: executes the secure side's REE file, directory,
// property and RPMB requests against a sandbox directory, the REE root.
//
// handle_request() takes the REE buffer (header area + data area), reads
// the request words once into a private copy, checks every length against
// the buffer size, executes the request and writes the result word and any
// reply data back into the buffer. REE paths ("/data/vendor/pyx/...") map
// to root + path; no path may leave the root (refused with -EACCES).
//
// Thread safety: all members may be called from any thread; requests are
// executed one at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ree_agent/rpmb_device.h"

namespace ree_agent {

// An ioctl of "/dev/tz_vfs": gets the command's payload (4 bytes for
// commands 7, 8 and 0x75, 16 for 0x50, `length` bytes otherwise), in and
// out, and returns the result (negative errno on failure). It runs with the
// agent's lock held and must not call back into the Agent.
using Node_ioctl = std::function<int32_t(std::span<uint8_t> payload)>;

struct Agent_options {
  // The eMMC RPMB image; empty: there is no RPMB device (rpmb_open: -ENODEV).
  std::filesystem::path rpmb_image;
  Rpmb_geometry rpmb_geometry;  // for a new image
  // Answer of ioctl 0x50 on "/dev/tz_vfs": the fingerprint TA's UUID, the
  // 16 bytes as the secure side keeps a TEE_UUID in memory.
  std::array<uint8_t, 16> fp_ta_uuid{};
  // Further ioctls of "/dev/tz_vfs" by command; others answer -ENOTTY.
  std::map<uint32_t, Node_ioctl> node_ioctls;
  // Operator log; default: standard error, each line tagged "ree_agent: ".
  std::function<void(std::string_view line)> log;
  // Called with the text a secure driver wrote to the notification node,
  // after the request, outside the agent's lock.
  std::function<void(std::string_view text)> on_notify;
  // Test mode: asked before every request with its opcode; a negative errno
  // answers the request with that result word instead of carrying it out.
  // Runs with the agent's lock held and must not call back into the Agent.
  std::function<int32_t(uint32_t opcode)> fault;
  unsigned max_files = 256;  // open file and RPMB descriptors
  unsigned max_dirs = 64;    // open directory handles
  // Resolve paths by walking components with O_NOFOLLOW (symbolic links
  // refused) instead of openat2(RESOLVE_BENEATH); the agent falls back to
  // it by itself where openat2 is missing.
  bool component_walk = false;
};

class Agent {
 public:
  // Creates the root and its standard folders when they are missing.
  explicit Agent(std::filesystem::path root_dir, Agent_options options = {});
  ~Agent();  // closes every descriptor and directory handle still open
  Agent(const Agent &) = delete;
  Agent &operator=(const Agent &) = delete;

  // 0, or the negative errno that made the agent unusable (every request is
  // then answered with -EIO).
  [[nodiscard]] int status() const;

  // Executes the request in buf[0, size) and returns the result it wrote at
  // offset 0 (a buffer of less than 4 bytes is not written at all).
  [[nodiscard]] int32_t handle_request(uint8_t *buf, size_t size);

  // Inspection.
  [[nodiscard]] const std::filesystem::path &root() const;
  [[nodiscard]] size_t open_files() const;  // file and RPMB descriptors
  [[nodiscard]] size_t open_dirs() const;
  [[nodiscard]] std::vector<std::string> notifications() const;  // oldest first
  [[nodiscard]] std::optional<std::string> property(std::string_view name) const;
  [[nodiscard]] uint64_t refused_paths() const;  // paths that tried to leave the root
  [[nodiscard]] Rpmb_device *rpmb();             // null without an image

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ree_agent
