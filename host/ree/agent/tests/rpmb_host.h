// The secure side of RPMB exchanges in tests: builds requests of JEDEC
// frames, passes them through the agent and checks response MACs.
#pragma once

#include <vector>

#include "agent_fixture.h"
#include "ree_agent/hmac.h"
#include "ree_agent/rpmb_wire.h"

namespace ree_agent::test {

using namespace ree_rpmb;
using Frames = std::vector<Rpmb_data_frame>;

// Byte i is seed + 7 * i modulo 256, so seed 5 gives 5, 12, 19 and so on. Two different seeds
// differ in every byte, which makes a wrong key easy to produce.
inline Rpmb_key make_key(uint8_t seed) {
  Rpmb_key k;
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = uint8_t(seed + i * 7);
  return k;
}

// All other fields stay zero, and multi-byte fields are big-endian on the wire, hence put_be16
// rather than a plain assignment.
inline Rpmb_data_frame make_frame(uint16_t type) {
  Rpmb_data_frame f{};
  put_be16(f.req_resp, type);
  return f;
}

// Repeatable, so a test can compare the echoed nonce: seed 0x42 gives 0x42, 0x4f, 0x58 and so on.
inline void set_nonce(Rpmb_data_frame &f, uint8_t seed) {
  for (size_t i = 0; i < sizeof f.nonce; ++i)
    f.nonce[i] = uint8_t(seed ^ (i * 13));
}

// One MAC covers the whole sequence and is stored in the last frame, so the list must not be empty
// and all other fields must be final before this call.
inline void sign(const Rpmb_key &key, Frames &frames) {
  Mac mac{};
  ASSERT_EQ(rpmb_frames_mac(key, frames, mac), 0);
  std::memcpy(frames.back().key_mac, mac.data(), mac.size());
}

// Recomputes the MAC over all response frames and compares it with the one in the last frame, the
// place where sign puts it for requests.
inline bool mac_ok(const Rpmb_key &key, const Frames &frames) {
  Mac mac{};
  EXPECT_EQ(rpmb_frames_mac(key, frames, mac), 0);
  return std::memcmp(mac.data(), frames.back().key_mac, mac.size()) == 0;
}

inline uint16_t result_of(const Rpmb_data_frame &f) {
  return get_be16(f.result);
}
inline uint16_t type_of(const Rpmb_data_frame &f) {
  return get_be16(f.req_resp);
}
inline uint32_t counter_of(const Rpmb_data_frame &f) {
  return get_be32(f.write_counter);
}

// Keeps a reference to the client, which must outlive this object.
class Rpmb_host {
 public:
  Rpmb_host(Client &c, int32_t fd) : c_(c), fd_(fd) {}

  // One cmd-0 request; `answers` response frames.
  int32_t exchange(const Frames &frames, size_t answers, Frames &out, uint16_t block_count = 0) {
    // The agent expects one contiguous buffer: the header, then the frames back to back.
    std::vector<uint8_t> req(sizeof(Rpmb_request_header) + frames.size() * sizeof(Rpmb_data_frame));
    const Rpmb_request_header h{kCmdDataFrames, 0, block_count};
    std::memcpy(req.data(), &h, sizeof h);
    std::memcpy(req.data() + sizeof h, frames.data(), frames.size() * sizeof(Rpmb_data_frame));
    // Sized before the call because the response is written straight into its storage. The frames
    // exist even when the command fails, so out[0] in the callers below stays valid after a failed
    // expectation.
    out.assign(answers, Rpmb_data_frame{});
    return c_.rpmb_command(fd_, req.data(), uint32_t(req.size()), out.data(),
                           uint32_t(answers * sizeof(Rpmb_data_frame)));
  }

  // Returns the response unjudged, so a test can also use it to provoke a refusal. No result read
  // is sent from here; one exchange yields the response.
  Rpmb_data_frame program_key(const Rpmb_key &key) {
    Frames f{make_frame(kReqProgramKey)};
    std::memcpy(f[0].key_mac, key.data(), key.size());
    Frames out;
    EXPECT_EQ(exchange(f, 1, out), 0);
    return out[0];
  }

  Rpmb_data_frame read_counter(uint8_t nonce = 0x42) {
    Frames f{make_frame(kReqReadCounter)};
    set_nonce(f[0], nonce);
    Frames out;
    EXPECT_EQ(exchange(f, 1, out), 0);
    // The echoed nonce ties the response to this request. The MAC is left to the caller, who has
    // the key for mac_ok.
    EXPECT_EQ(std::memcmp(out[0].nonce, f[0].nonce, sizeof f[0].nonce), 0);
    return out[0];
  }

  // An authenticated write of frames.size() blocks at `address`.
  static Frames write_frames(const Rpmb_key &key, uint16_t address, uint32_t counter,
                             std::vector<std::string> blocks) {
    // For address 0 and two blocks, both frames carry address 0, block count 2 and the same
    // counter. Short strings are padded with zeros and long ones cut to the data field. At least
    // one block is needed, since sign stores the MAC in the last frame.
    Frames f;
    for (const auto &b : blocks) {
      Rpmb_data_frame fr = make_frame(kReqWriteData);
      std::memcpy(fr.data, b.data(), std::min(b.size(), sizeof fr.data));
      put_be32(fr.write_counter, counter);
      put_be16(fr.address, address);
      put_be16(fr.block_count, uint16_t(blocks.size()));
      f.push_back(fr);
    }
    sign(key, f);
    return f;
  }

  Rpmb_data_frame write(const Frames &f) {
    Frames out;
    EXPECT_EQ(exchange(f, 1, out), 0);
    return out[0];
  }

  Frames read(uint16_t address, uint16_t count, uint8_t nonce = 0x17) {
    Frames f{make_frame(kReqReadData)};
    put_be16(f[0].address, address);
    set_nonce(f[0], nonce);
    Frames out;
    // The count goes into the request header and sizes the response; the frame itself holds no
    // block count. Nonce and MAC are left for the caller to check.
    EXPECT_EQ(exchange(f, count, out, count), 0);
    return out;
  }

 private:
  Client &c_;
  int32_t fd_;
};

}  // namespace ree_agent::test
