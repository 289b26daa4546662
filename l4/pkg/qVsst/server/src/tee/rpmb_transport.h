// The RPMB device through the normal world: the one device record of the
// server, authenticated frames in and out, the authentication key and its
// status, and byte-addressed reads and writes for the binding layer.
//
// Each exchange is one request through the gateway client library
// (vanu_rpmb_open, vanu_rpmb_command, vanu_rpmb_close), which serialises it
// with every other REE request of the secure side. A response is believed
// only as far as it is authenticated: the key status becomes
// "authenticated" after a verified MAC, data reaches the caller only after
// the MAC over all its frames matched, and once the key is known to be
// programmed (the boot stage said so, or any response verified) an
// unauthenticated "key not programmed" answer is a plain failure.
//
// Not thread-safe: the server's one RPMB user runs on one thread.
#pragma once

#include <cstdint>
#include <optional>

#include "client.h"
#include "tee/rpmb_block_crypt.h"
#include "tee/rpmb_frames.h"
#include "tee/rpmb_results.h"

namespace sst {

// What the server knows of the device.
struct rpmb_device_state {
  uint8_t key[32];                 // rpmb_auth_key
  uint8_t cid[16];                 // from the device information
  uint32_t write_counter;          // as the device last reported it
  uint16_t max_block;              // the last block index: size multiplier x 512 - 1
  uint16_t reliable_write_blocks;  // frames per write request: always 1
  uint16_t dev_id;                 // always 0
  bool counter_synced;
  bool key_derived;
  bool key_verified;
  bool dev_info_synced;
};

// rpmb_key_status values.
enum Rpmb_key_state : uint8_t {
  kKeyStateUnknown = 0,
  kKeyStateAuthenticated = 1,
  kKeyStateNotProgrammed = 2,
  kKeyStateAuthFailure = 3,
};

// Per-request counters (for tests and the benchmark).
struct Rpmb_stats {
  uint64_t exchanges = 0;     // vanu_rpmb_command calls
  uint64_t ree_requests = 0;  // REE round trips (open, command, close)
  uint64_t frames_sent = 0;   // data frames in requests
  uint64_t write_frames = 0;  // authenticated data write frames
};

class Rpmb_transport {
 public:
  Rpmb_transport() = default;
  ~Rpmb_transport();
  Rpmb_transport(const Rpmb_transport &) = delete;
  Rpmb_transport &operator=(const Rpmb_transport &) = delete;

  // Syncs the device information, loads the key and verifies it with a
  // counter read; 0 when the device is usable.
  [[nodiscard]] Rpmb_result tee_rpmb_init();
  // Reads the write counter with a MAC check (up to ten attempts).
  [[nodiscard]] Rpmb_result tee_rpmb_verify_key_sync_counter();

  // Byte ranges of the device; the data of each block is encrypted for its
  // block index under bk when it is given.
  [[nodiscard]] Rpmb_result rpmb_read(uint32_t addr, uint8_t *buf, uint32_t len, const Rpmb_block_key *bk);
  [[nodiscard]] Rpmb_result rpmb_write(uint32_t addr, const uint8_t *buf, uint32_t len,
                                       const Rpmb_block_key *bk);
  // One authenticated read of the blocks that hold [addr, addr + len).
  [[nodiscard]] Rpmb_result read_req(uint32_t addr, uint8_t *buf, uint32_t len, const Rpmb_block_key *bk);
  // Authenticated write of whole blocks, each chunk tried up to ten times.
  [[nodiscard]] Rpmb_result write_req(uint16_t block, const uint8_t *data, uint16_t count,
                                      const Rpmb_block_key *bk);

  // Programs rpmb_auth_key into the device and verifies it.
  [[nodiscard]] Rpmb_result rpmb_write_key();
  // 0 ready, 1 key not programmed, 2 key mismatch, -1 otherwise.
  [[nodiscard]] int32_t rpmb_get_key_status();
  // "rpmb.flag" by the key status.
  void rpmb_report_key_flag(uint32_t client_flags);
  // op 19 for a client with these flags.
  [[nodiscard]] Rpmb_result sst_rpmb_config_key(uint32_t client_flags);
  // Learns from a client's flags that the boot stage programmed the key.
  void note_client_flags(uint32_t client_flags);

  [[nodiscard]] bool disabled() const { return disabled_; }
  [[nodiscard]] bool dev_info_synced() const { return dev_ && dev_->dev_info_synced; }
  [[nodiscard]] uint16_t max_block() const { return dev_ ? dev_->max_block : 0; }
  [[nodiscard]] uint8_t key_status() const { return key_status_; }
  [[nodiscard]] uint8_t last_result() const { return last_result_; }
  [[nodiscard]] bool key_known_programmed() const { return key_known_programmed_; }
  [[nodiscard]] const Rpmb_stats &stats() const { return stats_; }
  [[nodiscard]] const rpmb_device_state *device() const { return dev_ ? &*dev_ : nullptr; }

 private:
  struct Fields;  // the optional fields of a pack or a check

  [[nodiscard]] Rpmb_result invoke(uint8_t *req, uint32_t req_size, uint8_t *resp, uint32_t resp_size);
  [[nodiscard]] Rpmb_result req_pack(uint8_t *req, uint16_t type, uint32_t n, const Fields &f);
  [[nodiscard]] Rpmb_result resp_unpack_verify(rpmb_data_frame *frames, uint32_t n, uint16_t type, Fields &f);
  [[nodiscard]] Rpmb_result mac_calc(const rpmb_data_frame *frames, uint32_t n, uint8_t *mac);
  [[nodiscard]] Rpmb_result sync_dev_info();
  [[nodiscard]] bool load_key();

  std::optional<rpmb_device_state> dev_;   // made on first use
  uint8_t key_status_ = kKeyStateUnknown;  // rpmb_key_status
  uint8_t last_result_ = 0;                // rpmb_last_result: 0, 2 or 7
  bool disabled_ = false;                  // rpmb_disabled
  // Known: the device holds a key (the boot stage said so, or a response
  // verified under it). Then "not programmed" is never believed.
  bool key_known_programmed_ = false;
  // The device answered "key not programmed" in this boot (and that was
  // believed): the one state in which the key may be sent.
  bool not_programmed_seen_ = false;
  Rpmb_block_cipher cipher_;
  Rpmb_stats stats_;
};

}  // namespace sst
