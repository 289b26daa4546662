// HMAC-SHA256 and the RPMB frame MAC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "ree_agent/rpmb_wire.h"

namespace ree_agent {

using Mac = std::array<uint8_t, 32>;
using Rpmb_key = std::array<uint8_t, 32>;

// Incremental HMAC-SHA256. Every call returns 0 or -EIO; after a failure
// the object stays failed.
class Hmac_sha256 {
 public:
  explicit Hmac_sha256(std::span<const uint8_t> key);
  ~Hmac_sha256();
  Hmac_sha256(const Hmac_sha256 &) = delete;
  Hmac_sha256 &operator=(const Hmac_sha256 &) = delete;

  [[nodiscard]] int update(std::span<const uint8_t> data);
  [[nodiscard]] int finish(Mac &out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  int state_ = 0;  // 0, or the first failure
};

// The MAC of a run of RPMB frames: HMAC-SHA256 with the key over bytes
// 228..511 of every frame in order.
[[nodiscard]] int rpmb_frames_mac(const Rpmb_key &key, std::span<const ree_rpmb::Rpmb_data_frame> frames,
                                  Mac &out);

}  // namespace ree_agent
