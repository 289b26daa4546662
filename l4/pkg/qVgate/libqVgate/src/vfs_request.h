// The REE file request, in place at the start of the REE buffer (normal-
// world memory the agent reads and answers in place). Little-endian.
//
//   0       u32 opcode; the agent overwrites it with the s32 result
//           (negative: the negated error number)
//   4       u32 total length: 0x1000 + payload bytes (opendir answers its
//           u64 directory handle at bytes 4..11)
//   8..     arguments, per opcode (u32 at 8, 12, 16; a u64 handle at 8)
//   0x1000  payload and reply data, up to the data capacity (size - 0x1000)
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvgate {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the REE buffer is little-endian");

struct vfs_request_header {
  uint32_t opcode;        // in: opcode; out: s32 result
  uint32_t total_length;  // 0x1000 + payload bytes
  uint32_t arg0;          // fd, flags, mode; low half of a directory handle
  uint32_t arg1;          // mode, chunk size, command, length, offset; high half of a handle
  uint32_t arg2;          // whence, readdir count, RPMB response length
  uint8_t rest[4076];     // unused by every opcode
};
static_assert(sizeof(vfs_request_header) == 0x1000);
static_assert(offsetof(vfs_request_header, total_length) == 4);
static_assert(offsetof(vfs_request_header, arg0) == 8);
static_assert(offsetof(vfs_request_header, arg1) == 12);
static_assert(offsetof(vfs_request_header, arg2) == 16);

inline constexpr size_t kOffResult = 0;
inline constexpr size_t kOffTotal = offsetof(vfs_request_header, total_length);
inline constexpr size_t kOffArg0 = offsetof(vfs_request_header, arg0);
inline constexpr size_t kOffArg1 = offsetof(vfs_request_header, arg1);
inline constexpr size_t kOffArg2 = offsetof(vfs_request_header, arg2);
inline constexpr size_t kOffDirHandle = 4;  // opendir's answer: u64 at 4..11
inline constexpr size_t kOffHandle = 8;     // readdir, closedir: u64 at 8..15
inline constexpr uint32_t kHeaderArea = 0x1000;
inline constexpr size_t kOffData = 0x1000;

enum Vfs_opcode : uint32_t {
  kOpen = 0x11,
  kRead = 0x12,
  kWrite = 0x13,
  kIoctl = 0x14,
  kClose = 0x15,
  kFtruncate = 0x16,
  kUnlink = 0x17,
  kLseek = 0x18,
  kRename = 0x19,
  kCopy = 0x1A,
  kMkdir = 0x21,
  kRmdir = 0x22,
  kOpendir = 0x23,
  kReaddir = 0x24,
  kClosedir = 0x25,
  kSetprop = 0x31,
  kGetprop = 0x32,
  kRpmbOpen = 0x300,
  kRpmbClose = 0x306,
  kRpmbCommand = 0x310,
};

// ioctl: total length written whatever the payload.
inline constexpr uint32_t kIoctlTotal = 0x1200;
// ioctl commands by the form of their payload at 0x1000.
inline constexpr int32_t kIoctlQuery7 = 7;     // out: u32
inline constexpr int32_t kIoctlQuery8 = 8;     // out: u32
inline constexpr int32_t kIoctlInOut = 0x75;   // in and out: u32
inline constexpr int32_t kIoctlFpUuid = 0x50;  // out: 16 bytes
// Others: u32 length at 0x1000, then the bytes at 0x1004, in and out.
inline constexpr size_t kOffIoctlLength = 0x1000;
inline constexpr size_t kOffIoctlData = 0x1004;

inline constexpr size_t kDirRecord = 280;
inline constexpr int32_t kPropValueMax = 92;

// Error numbers the library gives for requests it refuses itself.
inline constexpr int32_t kErrIo = 5;      // the agent's answer cannot be right
inline constexpr int32_t kErrTooBig = 7;  // data does not fit the REE buffer
inline constexpr int32_t kErrInval = 22;
inline constexpr int32_t kErrNameTooLong = 36;  // a path or name does not fit

}  // namespace qvgate
