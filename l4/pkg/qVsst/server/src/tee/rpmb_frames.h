// RPMB requests as the storage server passes them through the normal
// world's agent: a request header, then JEDEC eMMC RPMB data frames.
//
// A data request is the header and n frames (6 + 512 n bytes); its
// response is n' frames (n' the header's block_count for an authenticated
// read, else 1). A device-information request is the header with cmd 1;
// its response an rpmb_dev_info. Header fields are little-endian, frame
// fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sst {

struct [[gnu::packed]] rpmb_request_header {
  uint16_t cmd;          // kRpmbCmdDataFrames or kRpmbCmdDevInfo
  uint16_t dev_id;       // always 0
  uint16_t block_count;  // authenticated read: response frames expected; else 0
};
static_assert(sizeof(rpmb_request_header) == 6);
static_assert(offsetof(rpmb_request_header, block_count) == 4);

inline constexpr uint16_t kRpmbCmdDataFrames = 0;
inline constexpr uint16_t kRpmbCmdDevInfo = 1;

inline constexpr uint32_t kRpmbBlockBytes = 256;  // data bytes of a frame, of a block
inline constexpr uint32_t kRpmbMacBytes = 32;
inline constexpr uint32_t kRpmbNonceBytes = 16;

// The JEDEC eMMC RPMB data frame.
struct rpmb_data_frame {
  uint8_t stuff[196];              // zero
  uint8_t key_mac[kRpmbMacBytes];  // key (key programming) or MAC
  uint8_t data[kRpmbBlockBytes];   // one block
  uint8_t nonce[kRpmbNonceBytes];  //
  uint8_t write_counter[4];        // big-endian
  uint8_t address[2];              // big-endian, block index
  uint8_t block_count[2];          // big-endian
  uint8_t result[2];               // big-endian; the low six bits of byte 509 count
  uint8_t req_resp[2];             // big-endian request or response type
};
static_assert(sizeof(rpmb_data_frame) == 512);
static_assert(offsetof(rpmb_data_frame, key_mac) == 196);
static_assert(offsetof(rpmb_data_frame, data) == 228);
static_assert(offsetof(rpmb_data_frame, nonce) == 484);
static_assert(offsetof(rpmb_data_frame, write_counter) == 500);
static_assert(offsetof(rpmb_data_frame, address) == 504);
static_assert(offsetof(rpmb_data_frame, block_count) == 506);
static_assert(offsetof(rpmb_data_frame, result) == 508);
static_assert(offsetof(rpmb_data_frame, req_resp) == 510);

// The MAC covers bytes 228 to 511 of every frame.
inline constexpr size_t kRpmbMacFrom = offsetof(rpmb_data_frame, data);
inline constexpr size_t kRpmbMacSpan = sizeof(rpmb_data_frame) - kRpmbMacFrom;
static_assert(kRpmbMacSpan == 284);

struct [[gnu::packed]] rpmb_dev_info {
  uint8_t cid[16];
  uint8_t size_mult;         // RPMB size in units of 128 KiB
  uint8_t rel_wr_sec_count;  // reliable-write sector count (logged only)
  uint8_t result;            // 0 success
};
static_assert(sizeof(rpmb_dev_info) == 19);
static_assert(offsetof(rpmb_dev_info, size_mult) == 16);
static_assert(offsetof(rpmb_dev_info, result) == 18);

// Request types and their response types.
inline constexpr uint16_t kRpmbReqKeyProgram = 0x0001;
inline constexpr uint16_t kRpmbReqReadCounter = 0x0002;
inline constexpr uint16_t kRpmbReqWriteData = 0x0003;
inline constexpr uint16_t kRpmbReqReadData = 0x0004;
inline constexpr uint16_t kRpmbRespKeyProgram = 0x0100;
inline constexpr uint16_t kRpmbRespReadCounter = 0x0200;
inline constexpr uint16_t kRpmbRespWriteData = 0x0300;
inline constexpr uint16_t kRpmbRespReadData = 0x0400;

// Results the server acts on.
inline constexpr uint8_t kRpmbResultOk = 0;
inline constexpr uint8_t kRpmbResultAuthFailure = 2;
inline constexpr uint8_t kRpmbResultKeyNotProgrammed = 7;
inline constexpr uint8_t kRpmbResultMask = 0x3F;

// Blocks per unit of the size multiplier (128 KiB / 256).
inline constexpr uint32_t kRpmbBlocksPerMult = 512;

inline uint16_t rpmb_be16(const uint8_t (&b)[2]) {
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t rpmb_be32(const uint8_t (&b)[4]) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void rpmb_put_be16(uint8_t (&b)[2], uint16_t v) {
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void rpmb_put_be32(uint8_t (&b)[4], uint32_t v) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

}  // namespace sst
