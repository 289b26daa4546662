// An eMMC RPMB partition kept in an image file.
//
// The device behaves as the JEDEC RPMB: the host writes request frames
// (write_frames, the data-out transfer) and reads response frames
// (read_frames, the data-in transfer). Key programming and authenticated
// writes are answered after a result-read request; the write counter read
// and the authenticated read answer directly. The key, the key-programmed
// flag, the write counter and the blocks live in the image and survive a new
// Rpmb_device on the same file.
//
// Thread safety: every member takes the device's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "ree_agent/hmac.h"
#include "ree_agent/rpmb_wire.h"

namespace ree_agent {

// Geometry of a new image (an existing image keeps its own).
struct Rpmb_geometry {
  uint8_t size_mult = 16;        // units of 128 KiB, 1..128
  uint8_t rel_wr_sec_count = 1;  // frames per authenticated write, 1..32
  std::array<uint8_t, 16> cid = {0x15, 0x01, 0x00, 0x51, 0x56, 0x45, 0x4d, 0x4d,
                                 0x43, 0x01, 0x12, 0x34, 0x56, 0x78, 0x01, 0x00};
};

// Failures a test can make the device show, each for one exchange.
enum class Rpmb_fault {
  no_answer,         // the next transfer times out (-ETIMEDOUT) and does nothing
  wrong_mac,         // the next response carries a corrupted MAC
  counter_mismatch,  // the next response reports a write counter one too high
};

class Rpmb_device {
 public:
  // Opens the image, or creates it with `geometry` when it does not exist.
  Rpmb_device(std::filesystem::path image, const Rpmb_geometry &geometry = {});
  ~Rpmb_device();
  Rpmb_device(const Rpmb_device &) = delete;
  Rpmb_device &operator=(const Rpmb_device &) = delete;

  // 0, or the negative errno that made the image unusable.
  [[nodiscard]] int status() const;

  // Device information (CID, size multiplier, reliable-write sector count).
  [[nodiscard]] int dev_info(ree_rpmb::Rpmb_dev_info &out);
  // Data-out transfer: a request of one or more frames. 0 or a negative errno.
  [[nodiscard]] int write_frames(std::span<const ree_rpmb::Rpmb_data_frame> frames);
  // Data-in transfer: the response to the last request. 0 or a negative errno.
  [[nodiscard]] int read_frames(std::span<ree_rpmb::Rpmb_data_frame> out);

  // Test mode.
  void inject(Rpmb_fault fault, unsigned times = 1);
  // The next `times` authenticated reads whose blocks include `address`
  // time out (-ETIMEDOUT) and answer nothing; 0 takes the fault back.
  void fail_reads_of(uint16_t address, unsigned times);
  // Report these bytes as the device information instead of the real ones.
  void override_dev_info(std::optional<ree_rpmb::Rpmb_dev_info> info);

  // Inspection.
  [[nodiscard]] bool key_programmed() const;
  [[nodiscard]] uint32_t write_counter() const;
  [[nodiscard]] uint32_t block_count() const;  // blocks of 256 bytes
  // Reads one block as stored, without authentication.
  [[nodiscard]] int peek_block(uint16_t address, std::span<uint8_t, ree_rpmb::kBlockSize> out) const;

 private:
  struct State;
  enum class Pending { none, result, counter, data };

  int store_header();
  void answer_result(uint16_t resp_type, uint16_t result, uint16_t address);
  void program_key(std::span<const ree_rpmb::Rpmb_data_frame> frames);
  void write_data(std::span<const ree_rpmb::Rpmb_data_frame> frames);
  int read_data(std::span<ree_rpmb::Rpmb_data_frame> out);
  uint16_t with_expiry(uint16_t result) const;
  bool take_fault(Rpmb_fault f);
  void apply_faults(std::span<ree_rpmb::Rpmb_data_frame> out);

  mutable std::mutex mutex_;  // guards everything below
  std::unique_ptr<State> s_;
};

}  // namespace ree_agent
