// The notification queue memory as the normal world and the secure side
// share it. All fields are little-endian; this build runs little-endian only.
//
//   [0, size/3)            command ring      (normal world -> secure side)
//   [size/3, 2*size/3)     out ring          (secure side -> normal world)
//   [2*size/3, 3*size/3)   synchronous ring  (normal world -> secure side)
//
// Every region starts with an Nq_header; entry i lies at region offset
// 64 + 64 * i. The secure side writes a version record at offset 0 of the
// queue memory before the rings are used; the normal world reads it and
// then writes the three headers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ree_driver::nq {

static_assert(std::endian::native == std::endian::little, "the rings are little-endian");

inline constexpr uint64_t kHeaderSize = 64;
inline constexpr uint64_t kEntrySize = 64;
inline constexpr unsigned kRegions = 3;

struct Header {
  uint64_t reserved0;    // not used
  uint64_t capacity;     // number of entries; written by the normal world only
  uint64_t producer;     // producer index; command/synchronous: normal world, out: secure side
  uint64_t reserved[5];  // not used
};
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, capacity) == 8);
static_assert(offsetof(Header, producer) == 16);

struct Entry {
  uint64_t code = 0;   // w0: command code
  uint64_t sub = 0;    // w1: sub-type or service identifier
  uint64_t token = 0;  // w2: the requester's token; echoed unchanged
  uint64_t arg1 = 0;   // w3
  uint64_t arg2 = 0;   // w4
  uint64_t arg3 = 0;   // w5
  uint64_t unused6 = 0;
  uint64_t unused7 = 0;

  friend bool operator==(const Entry &, const Entry &) = default;
};
static_assert(sizeof(Entry) == kEntrySize);
static_assert(offsetof(Entry, token) == 16);
static_assert(offsetof(Entry, arg1) == 24);
static_assert(offsetof(Entry, arg3) == 40);

// w0 of an out-ring slot the normal world has consumed. No command code is 0,
// so a slot that still reads 0 has not been rewritten since.
inline constexpr uint64_t kConsumedMark = 0;

// Command codes (w0).
inline constexpr uint64_t kNotifyService = 64;  // w1 service, w3 u64, w4 u32
inline constexpr uint64_t kReeBuffer = 65;      // w1 8, w3 physical address, w4 size
inline constexpr uint64_t kCoreTeeStage = 66;   // echoed when the core-TEE stage has finished
inline constexpr uint64_t kClientApi = 67;      // w1 sub-command, w3 physical address, w4 size
inline constexpr uint64_t kAgentRequest = 68;   // out ring: request; synchronous ring: answer
inline constexpr uint64_t kSignalService = 69;  // w1 service
inline constexpr uint64_t kNop = 70;            // echoed at once
inline constexpr uint64_t kLogLevel = 71;       // w1 16, w3 level 0..7

inline constexpr uint64_t kReeBufferSub = 8;           // w1 of kReeBuffer
inline constexpr uint64_t kClientApiRunMessage = 0;    // w1 of kClientApi: run an OP-TEE message
inline constexpr uint64_t kClientApiRegisterPool = 2;  // w1 of kClientApi: register the pool
inline constexpr uint64_t kLogLevelSub = 16;           // w1 of kLogLevel
inline constexpr uint64_t kMaxLogLevel = 7;

// Agent requests (out ring, w0 68) and their answers (synchronous ring, w0 68).
inline constexpr uint64_t kAgentTime = 7;  // request w3: 1 uptime, 0 wall clock; answer w4 s, w5 ns
inline constexpr uint64_t kAgentFile = 8;  // the REE file buffer holds a request
inline constexpr uint64_t kTimeUptime = 1;
inline constexpr uint64_t kTimeWallClock = 0;

// Version record at offset 0 of the queue memory: i32 length, then that
// many bytes of text without a terminating NUL.
inline constexpr uint64_t kVersionTextOffset = 4;
inline constexpr uint64_t kMaxVersionText = 1024;

}  // namespace ree_driver::nq
