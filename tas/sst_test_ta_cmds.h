// Commands of the storage test TAs sst_test_ta (RPMB client of
// kRpmbSize bytes and file client) and sst_test_ta2 (file client only),
// one source, shared with the tests that call them.
//
// Every command takes p0 VALUE_INOUT {a, b}: its arguments in, then a =
// the libqVsst result (as a 32-bit value) and b = the second output; p1 is
// NONE or a memref (input, output or in-out) as the command says. Data
// that comes back lands in p1 with p1.size set to its length.
//
//   CAPS           a = bits kCap* of the storage names the TA holds
//   UNIQUE_ID      in a = capacity; out b = the length copied; p1 out
//   CHIP_ID        b = chip id
//   ROTINFO        in a = size; p1 out
//   TEEDEV         in a = index, b = size; p1 out
//   DEVICEINFO     p1 out: the record (12 bytes + the unique id)
//   DEV_PARA       p1 out: 32 bytes
//   DERIVED_KEY    in a = capacity; out b = the capacity after; p1 out
//   REGISTER       a = sst_register_client of the TA's own UUID, b =
//                  sst_unregister_client
//   RPMB_*         the RPMB functions; WRITE: in a = first block, p1 in;
//                  READ: in a = first block, p1 out of the size to read;
//                  KEY_STATUS, BLOCK_SIZE, BLOCK_COUNT: b = the value
//   VFS_OPEN       p1 in: the name with its NUL; in a = flags, b = mode
//   VFS_WRITE      in a = fd; p1 in; out b = 1 when p1 is unchanged after
//   VFS_READ       in a = fd; p1 out of the size to read
//   VFS_PATTERN    in a = fd, b = n (at most 256 KiB): writes n bytes of
//                  kPattern from position 0, reads them back; out a = the
//                  write's result, b = 1 when the read gave the same bytes
//   VFS_LSEEK      in a = fd, b = offset (SEEK_SET)
//   VFS_CLOSE, VFS_SIZE  in a = fd
//   VFS_UNLINK, VFS_EXIST  p1 in: the name
//   RAW            in a = kGate*, b = the label; p1 in: the request's
//                  message bytes (sent as whole words); out a = the reply
//                  label's low 32 bits, b = the reply's word count
//   ADDRS          a, b = low and high half of a 2-page read-write buffer
//                  of the TA; p1 out: u64 address of a read-only page, u64
//                  address of a page the TA does not have
//   PID            a = the TA's process id (for the host's tests)
//   READ_LOOP      in a = fd, b = bytes: a thread reads the file's first
//                  b bytes into a buffer of the TA, again and again (fd
//                  kLoopRpmb: RPMB blocks from block 0)
//   LOOP_COUNT     a = the loop's reads so far, b = its last result
//   DIE_IN_REQUEST in a = fd, b = bytes: as READ_LOOP, then the TA faults
//                  while the loop's requests run
//   BENCH          in a = rounds: b = 0; p1 out: u64 ns per identity query
//                  (chip id), u64 ns per null IPC round trip (an unknown
//                  opcode on the TA's own "ta_service" gate)
#pragma once

#include <cstdint>

namespace sst_test_ta {

enum Cmd : std::uint32_t {
  CMD_CAPS = 0,
  CMD_UNIQUE_ID = 1,
  CMD_CHIP_ID = 2,
  CMD_ROTINFO = 3,
  CMD_TEEDEV = 4,
  CMD_DEVICEINFO = 5,
  CMD_DEV_PARA = 6,
  CMD_DERIVED_KEY = 7,
  CMD_REGISTER = 8,
  CMD_RPMB_KEY_STATUS = 10,
  CMD_RPMB_BLOCK_SIZE = 11,
  CMD_RPMB_BLOCK_COUNT = 12,
  CMD_RPMB_WRITE = 13,
  CMD_RPMB_READ = 14,
  CMD_RPMB_CONFIG_KEY = 15,
  CMD_RPMB_CLEAR = 16,
  CMD_VFS_OPEN = 20,
  CMD_VFS_WRITE = 21,
  CMD_VFS_READ = 22,
  CMD_VFS_LSEEK = 23,
  CMD_VFS_CLOSE = 24,
  CMD_VFS_SIZE = 25,
  CMD_VFS_UNLINK = 26,
  CMD_VFS_EXIST = 27,
  CMD_VFS_PATTERN = 28,
  CMD_RAW = 30,
  CMD_ADDRS = 31,
  CMD_PID = 32,
  CMD_READ_LOOP = 33,
  CMD_LOOP_COUNT = 34,
  CMD_DIE_IN_REQUEST = 35,
  CMD_BENCH = 36,
};

enum Cap_bit : std::uint32_t {
  kCapVfs = 1u << 0,
  kCapRpmb = 1u << 1,
  kCapInf = 1u << 2,
  kCapRegister = 1u << 3,
  kCapKey = 1u << 4,
};

enum Gate : std::uint32_t {
  kGateVfs = 0,
  kGateRpmb = 1,
  kGateInf = 2,
};

inline constexpr std::uint32_t kRpmbSize = 4096;
inline constexpr std::uint32_t kLoopRpmb = 0xFFFFFFFF;

[[nodiscard]] constexpr std::uint8_t kPattern(std::uint64_t i) {
  return std::uint8_t((i * 131) ^ (i >> 9));
}

inline constexpr char kUuidSstTestTa[] = "0102030405060708090a0b0c0d0e0f90";
inline constexpr char kUuidSstTestTa2[] = "0102030405060708090a0b0c0d0e0f91";

}  // namespace sst_test_ta
