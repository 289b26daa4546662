// RPMB requests as the secure side passes them through the agent, and the
// JEDEC eMMC RPMB data frame.
//
// A request is an Rpmb_request_header, followed for cmd 0 by n data frames;
// its response is n' frames (n' = block_count for an authenticated read,
// else 1). A cmd 1 request is the header alone; its response an
// Rpmb_dev_info. Header fields are little-endian, frame fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ree_rpmb {

struct Rpmb_request_header {
  uint16_t cmd;          // kCmdDataFrames or kCmdDevInfo
  uint16_t dev_id;       // always 0
  uint16_t block_count;  // authenticated read: response frames expected; else 0
};
static_assert(sizeof(Rpmb_request_header) == 6);

inline constexpr uint16_t kCmdDataFrames = 0;
inline constexpr uint16_t kCmdDevInfo = 1;

inline constexpr size_t kBlockSize = 256;  // data bytes per frame / per RPMB block

struct Rpmb_data_frame {
  uint8_t stuff[196];   // zero
  uint8_t key_mac[32];  // key (key programming) or MAC
  uint8_t data[256];    // one block
  uint8_t nonce[16];
  uint8_t write_counter[4];  // big-endian
  uint8_t address[2];        // big-endian, block index
  uint8_t block_count[2];    // big-endian
  uint8_t result[2];         // big-endian
  uint8_t req_resp[2];       // big-endian request or response type
};
static_assert(sizeof(Rpmb_data_frame) == 512);
static_assert(offsetof(Rpmb_data_frame, key_mac) == 196);
static_assert(offsetof(Rpmb_data_frame, data) == 228);
static_assert(offsetof(Rpmb_data_frame, nonce) == 484);
static_assert(offsetof(Rpmb_data_frame, write_counter) == 500);
static_assert(offsetof(Rpmb_data_frame, address) == 504);
static_assert(offsetof(Rpmb_data_frame, block_count) == 506);
static_assert(offsetof(Rpmb_data_frame, result) == 508);
static_assert(offsetof(Rpmb_data_frame, req_resp) == 510);

// The MAC covers bytes 228..511 of every frame.
inline constexpr size_t kMacFrom = offsetof(Rpmb_data_frame, data);
inline constexpr size_t kMacBytes = sizeof(Rpmb_data_frame) - kMacFrom;
static_assert(kMacBytes == 284);

struct Rpmb_dev_info {
  uint8_t cid[16];
  uint8_t size_mult;         // RPMB size in units of 128 KiB
  uint8_t rel_wr_sec_count;  // frames one authenticated write may carry
  uint8_t result;            // 0 success
};
static_assert(sizeof(Rpmb_dev_info) == 19);
static_assert(offsetof(Rpmb_dev_info, size_mult) == 16);
static_assert(offsetof(Rpmb_dev_info, result) == 18);

// Request types and the matching response types.
inline constexpr uint16_t kReqProgramKey = 0x0001;
inline constexpr uint16_t kReqReadCounter = 0x0002;
inline constexpr uint16_t kReqWriteData = 0x0003;
inline constexpr uint16_t kReqReadData = 0x0004;
inline constexpr uint16_t kReqResultRead = 0x0005;
inline constexpr uint16_t kRespProgramKey = 0x0100;
inline constexpr uint16_t kRespReadCounter = 0x0200;
inline constexpr uint16_t kRespWriteData = 0x0300;
inline constexpr uint16_t kRespReadData = 0x0400;

// Operation results.
inline constexpr uint16_t kResultOk = 0x00;
inline constexpr uint16_t kResultGeneralFailure = 0x01;
inline constexpr uint16_t kResultAuthFailure = 0x02;
inline constexpr uint16_t kResultCounterFailure = 0x03;
inline constexpr uint16_t kResultAddressFailure = 0x04;
inline constexpr uint16_t kResultWriteFailure = 0x05;
inline constexpr uint16_t kResultReadFailure = 0x06;
inline constexpr uint16_t kResultKeyNotProgrammed = 0x07;
inline constexpr uint16_t kResultCounterExpired = 0x80;  // flag beside the result

inline constexpr size_t kBlocksPerSizeMult = 128 * 1024 / kBlockSize;  // 512

// Big-endian frame fields.
inline uint16_t get_be16(const uint8_t (&b)[2]) {
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t get_be32(const uint8_t (&b)[4]) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void put_be16(uint8_t (&b)[2], uint16_t v) {
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void put_be32(uint8_t (&b)[4], uint32_t v) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

}  // namespace ree_rpmb
