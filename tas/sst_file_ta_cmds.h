// Commands of the storage file test TAs sst_file_ta (...0f92, RPMB client
// of kFileTaRpmbSize bytes and file client) and sst_file_ta2 (...0f93, RPMB
// client of kFileTa2RpmbSize bytes and file client), one source, shared
// with the tests that call them.
//
// Every command takes p0 VALUE_INOUT {a, b}: its arguments in, then a =
// the libqVsst result (as a 32-bit value) and b = a second output; p1 is
// NONE or a memref as the command says (data that comes back sets p1.size);
// p2 is NONE or VALUE_INPUT {a, b} with further arguments.
//
//   F_OPEN      p1 in: the name with its NUL; a = flags, b = mode
//   F_CLOSE, F_SIZE, F_TELL, F_EOF, F_FERROR   a = fd
//   F_WRITE     a = fd; p1 in
//   F_READ      a = fd; p1 out of the size to read
//   F_SEEK      a = fd, b = offset (i32); p2.a = whence
//   F_TRUNCATE  a = fd, b = length
//   F_RENAME    p1 in: old name, NUL, new name, NUL
//   F_UNLINK, F_EXIST, F_RMDIR   p1 in: the name
//   F_MKDIR     p1 in: the name; a = mode
//   F_LIST      p1 in: a directory's name; out: the names listed, each
//               with its NUL; a = their number (or the failing result)
//   F_ERROR     a = sst_vfs_error
//   R_KEY_STATUS, R_BLOCK_SIZE, R_BLOCK_COUNT   b = the value
//   R_CONFIG_KEY, R_CLEAR
//   R_WRITE     a = first block; p1 in
//   R_READ      a = first block; p1 out of the size to read
//   BENCH_FILE  a = bytes, b = rounds: p1 out: u64 ns per whole-file
//               write, u64 ns per whole-file read (file "bench.bin")
//   BENCH_RPMB  a = blocks, b = rounds: p1 out: u64 ns per write of
//               `blocks` blocks from block 0
#pragma once

#include <cstdint>

namespace sst_file_ta {

enum Cmd : std::uint32_t {
  F_OPEN = 0,
  F_CLOSE = 1,
  F_SIZE = 2,
  F_TELL = 3,
  F_EOF = 4,
  F_FERROR = 5,
  F_WRITE = 6,
  F_READ = 7,
  F_SEEK = 8,
  F_TRUNCATE = 9,
  F_RENAME = 10,
  F_UNLINK = 11,
  F_EXIST = 12,
  F_MKDIR = 13,
  F_RMDIR = 14,
  F_LIST = 15,
  F_ERROR = 16,
  R_KEY_STATUS = 20,
  R_BLOCK_SIZE = 21,
  R_BLOCK_COUNT = 22,
  R_CONFIG_KEY = 23,
  R_CLEAR = 24,
  R_WRITE = 25,
  R_READ = 26,
  BENCH_FILE = 30,
  BENCH_RPMB = 31,
};

inline constexpr std::uint32_t kFileTaRpmbSize = 8192;
inline constexpr std::uint32_t kFileTa2RpmbSize = 2048;

}  // namespace sst_file_ta
