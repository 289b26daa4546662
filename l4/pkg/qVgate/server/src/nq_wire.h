// The notification-queue memory shared with the normal world: three rings
// of 64-byte entries, each behind a 64-byte header, and the version record
// at offset 0. All fields are little-endian.
//
//   [0, size/3)             command ring       (normal world -> gateway)
//   [size/3, 2*size/3)      out ring           (gateway -> normal world)
//   [2*size/3, 3*size/3)    synchronous ring   (normal world -> gateway)
//
// Entry i of a ring lies at region offset 64 + 64 * i. Consumer indices are
// private to their readers and never stored in the shared memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qvgate {

static_assert(std::endian::native == std::endian::little, "the rings are little-endian");

inline constexpr uint64_t kNqHeaderSize = 64;
inline constexpr uint64_t kNqEntrySize = 64;

// First 64 bytes of every region.
struct Nq_header {
  uint64_t reserved0;    // not used by the gateway
  uint64_t capacity;     // entries in the ring; written by the normal world only
  uint64_t producer;     // command/synchronous: the normal world's; out: ours
  uint64_t reserved[5];  // not used by the gateway
};
static_assert(sizeof(Nq_header) == kNqHeaderSize);
static_assert(offsetof(Nq_header, capacity) == 8);
static_assert(offsetof(Nq_header, producer) == 16);

// One notification entry: eight u64 words.
struct Nq_entry {
  uint64_t w0 = 0;  // command code (Nq_command)
  uint64_t w1 = 0;  // sub-type or service identifier
  uint64_t w2 = 0;  // token of an out-ring request; never read inbound
  uint64_t w3 = 0;  // argument 1
  uint64_t w4 = 0;  // argument 2
  uint64_t w5 = 0;  // argument 3
  uint64_t w6 = 0;  // not used
  uint64_t w7 = 0;  // not used

  friend bool operator==(const Nq_entry &, const Nq_entry &) = default;
};
static_assert(sizeof(Nq_entry) == kNqEntrySize);
static_assert(offsetof(Nq_entry, w2) == 16);
static_assert(offsetof(Nq_entry, w3) == 24);
static_assert(offsetof(Nq_entry, w5) == 40);

inline constexpr unsigned kNqEntryWords = sizeof(Nq_entry) / sizeof(uint64_t);

// Version record at offset 0 of the queue memory: i32 length, then the
// text without a terminating NUL. It lies inside the command ring's header
// and first entry, so the text is at most 124 bytes.
inline constexpr uint64_t kVersionLengthOffset = 0;
inline constexpr uint64_t kVersionTextOffset = 4;
inline constexpr uint64_t kVersionTextMax = kNqHeaderSize + kNqEntrySize - kVersionTextOffset;
static_assert(kVersionTextMax == 124);

// The smallest region the gateway accepts: a header and one entry (which
// also holds the longest version record).
inline constexpr uint64_t kNqMinRegion = kNqHeaderSize + kNqEntrySize;

// Command codes (w0).
enum Nq_command : uint64_t {
  NQ_NOTIFY_SERVICE = 64,  // w1 service, w3 u64, w4 u32: operation 1 of the service
  NQ_SET_VFS_BUFFER = 65,  // w1 8, w3 physical address, w4 size of the REE file buffer
  NQ_CORE_TEE_START = 66,  // starts the core-TEE stage; echoed when it has finished
  NQ_CLIENT_API = 67,      // w1 sub-command, w3 physical address, w4 size
  NQ_AGENT = 68,           // out ring: our request; synchronous ring: its answer
  NQ_SIGNAL_SERVICE = 69,  // w1 service: operation 2 of the service
  NQ_NOP = 70,             // no handler: echoed at once
  NQ_CONFIG = 71,          // w1 16, w3 log level 0..7
};

// w1 values.
inline constexpr uint64_t kNqVfsBufferSub = 8;        // of NQ_SET_VFS_BUFFER
inline constexpr uint64_t kNqAgentTime = 7;           // of NQ_AGENT: REE time
inline constexpr uint64_t kNqAgentFile = 8;           // of NQ_AGENT: REE file request
inline constexpr uint64_t kNqConfigLogLevel = 16;     // of NQ_CONFIG
inline constexpr uint32_t kNqClientRun = 0;           // of NQ_CLIENT_API: run an OP-TEE message
inline constexpr uint32_t kNqClientRegisterPool = 2;  // of NQ_CLIENT_API: register the pool

// w3 of an REE time request.
inline constexpr uint64_t kNqTimeUptime = 1;
inline constexpr uint64_t kNqTimeSystem = 0;

inline constexpr uint64_t kNqMaxLogLevel = 7;

}  // namespace qvgate
