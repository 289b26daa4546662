// The protocols of the secure storage server, shared by the server, the
// client library libqVsst and the tests.
//
// Every request is the message registers of one IPC: a u32 opcode at byte
// 0, then the arguments at their natural alignment. The result of every
// operation travels in the reply label (48 signed bits survive); replies
// with data carry it in the message words.
//
//   "sst_register"  sst_manager  69  registration (main thread)
//   per-client gate sst_client   70  storage operations ("sst_vfs", "sst_rpmb")
//   "sst_key"       sst_key      71  no operation (every request -38)
//   "sst_inf"       sst_inf      72  device identity
#pragma once

#include <cstddef>
#include <cstdint>

namespace sst {

// ---- protocol numbers (message labels) and interface names ---------------
inline constexpr long kProtoSstManager = 69;
inline constexpr long kProtoSstClient = 70;
inline constexpr long kProtoSstKey = 71;
inline constexpr long kProtoSstInf = 72;

// ---- client kinds ----------------------------------------------------------
enum Client_kind : std::uint64_t {
  Client_rpmb = 0,  // per-client gate "sst_rpmb"
  Client_file = 1,  // per-client gate "sst_vfs"
};

// ---- sst_manager ("sst_register") -------------------------------------------
//   op 0 register:   u32 op @0, TEE_UUID @4, u64 client_kind @24,
//                    u64 RPMB size @32 (5 words), one map item: the client's
//                    "ta_service" gate. Reply: 0 and one map item, the new
//                    per-client gate (rights RWSD), or a negative label.
//   op 1 unregister: u32 op @0, TEE_UUID @4, u64 client_kind @24 (4 words).
//                    Reply 0 (also for an unknown client), -22 bad kind.
inline constexpr std::uint32_t kOpRegister = 0;
inline constexpr std::uint32_t kOpUnregister = 1;
inline constexpr std::size_t kRegUuidAt = 4;
inline constexpr std::size_t kRegKindAt = 24;
inline constexpr std::size_t kRegSizeAt = 32;
inline constexpr std::size_t kRegisterBytes = 40;
inline constexpr std::size_t kUnregisterBytes = 32;
// The largest RPMB size a registration accepts: size + 255 must not wrap
// 32 bits (the region is counted in 256-byte blocks).
inline constexpr std::uint64_t kMaxRpmbSize = 0xFFFFFF00;

// ---- sst_client (per-client gate) -------------------------------------------
// Request layouts (byte offsets): fd u32 @4; 64-bit values at 8-byte
// offsets; a string is a u64 length @8 (the bytes with their NUL) and the
// bytes from @16; a u32 behind a string at its next 4-byte boundary, the
// u64 length of a second string at the next 8-byte boundary.
enum Client_op : std::uint32_t {
  kOpVfsOpen = 0,           // string path; u32 flags; u32 mode        -> i32 fd
  kOpVfsClose = 1,          // u32 fd @4                               -> i32
  kOpVfsSize = 2,           // u32 fd @4                               -> i32
  kOpVfsTell = 3,           // u32 fd @4                               -> i64
  kOpVfsEof = 4,            // u32 fd @4                               -> i32
  kOpVfsWrite = 5,          // u32 fd @4; u64 addr @8; u64 len @16     -> i64
  kOpVfsRead = 6,           // u32 fd @4; u64 addr @8; u64 len @16     -> i64
  kOpVfsLseek = 7,          // u32 fd @4; u64 offset @8; u32 whence @16 -> i64
  kOpVfsFtruncate = 8,      // u32 fd @4; u64 length @8                -> i32
  kOpVfsFerror = 9,         // u32 fd @4                               -> i32
  kOpVfsRename = 10,        // string old; string new                  -> i32
  kOpVfsUnlink = 11,        // string path                             -> i32
  kOpVfsExist = 12,         // string path                             -> i32 (1/0)
  kOpVfsMkdir = 13,         // string path; u32 mode                   -> i32
  kOpVfsRmdir = 14,         // string path                             -> i32
  kOpVfsOpendir = 15,       // string path                             -> i64 handle
  kOpVfsReaddir = 16,       // u64 dir @8; u32 count @16; u64 addr @24 -> i32
  kOpVfsClosedir = 17,      // u64 dir @8                              -> i32
  kOpVfsError = 18,         // nothing                                 -> i32
  kOpRpmbConfigKey = 19,    // nothing                                 -> i32
  kOpRpmbKeyStatus = 20,    // nothing          -> 0, u32 status in word 0
  kOpRpmbBlockSize = 21,    // nothing          -> 0, u32 block_size in word 0
  kOpRpmbBlockCount = 22,   // nothing          -> 0, u32 block_count in word 0
  kOpRpmbClearData = 23,    // nothing                                 -> 0
  kOpRpmbReadBlocks = 24,   // u32 first @4; u64 addr @8; u64 bytes @16 -> i32
  kOpRpmbWriteBlocks = 25,  // u32 first @4; u64 addr @8; u64 bytes @16 -> i32
  kOpDerivedKey = 26,       // nothing  -> 0, u16 32 @0 and the key @2 (5 words)
};

inline constexpr std::size_t kStringLenAt = 8;
inline constexpr std::size_t kStringAt = 16;
inline constexpr std::size_t kMsgBytes = 504;                     // 63 words
inline constexpr std::size_t kMaxString = kMsgBytes - kStringAt;  // 488, NUL included
// One directory record of readdir, in the agent's format.
inline constexpr std::size_t kDirRecordBytes = 280;
// The client library writes in chunks of at most this many bytes.
inline constexpr std::size_t kWriteChunk = 0x8000;
// Longest file transfer one request may ask for (REE offsets are 32-bit).
inline constexpr std::uint64_t kMaxFileTransfer = 0x7FFFFFFF;
// Longest RPMB transfer one request may ask for (the block layer counts
// bytes in 32 bits).
inline constexpr std::uint64_t kMaxRpmbTransfer = 0xFFFFFFFF;

// Results of the storage protocol besides the platform's.
inline constexpr long kErrFailed = -1;  // the protocol's own failure
// TEE results of the RPMB operations, as 32-bit values (the reply label
// carries them sign-extended).
inline constexpr std::uint32_t kTeeErrorNotRpmbClient = 0xFFFF0001;
inline constexpr std::uint32_t kTeeErrorOverflow = 0xFFFF300F;

// Key status of op 20.
enum Rpmb_key_status : std::int32_t {
  kKeyReady = 0,
  kKeyNotProgrammed = 1,
  kKeyMismatch = 2,
  kKeyUnknown = -1,
};

// Byte arrays in replies: a u16 count at byte 0 and the bytes from byte 2.
inline constexpr std::size_t kReplyDataAt = 2;
inline constexpr std::size_t kDerivedKeyBytes = 32;
inline constexpr unsigned kDerivedKeyWords = 5;

// ---- sst_inf ("sst_inf") ----------------------------------------------------
//   op 0 unique id       -> 0, u16 32 @0, device_unique_id @2 (5 words)
//   op 1 chip id         -> 0, u32 chip_id @0 (1 word)
//   op 2 root of trust   -> 0, u16 128 @0, root_of_trust_info @2 (17 words)
//   op 3 boot dev entry  u32 index @4 -> 0, u16 32 @0, teedev[index] @2 (5 words)
// Errors: -1001 short request, -13 no boot parameters, -22 index > 4,
// -38 other opcodes.
enum Inf_op : std::uint32_t {
  kOpUniqueId = 0,
  kOpChipId = 1,
  kOpRotInfo = 2,
  kOpTeedev = 3,
};
inline constexpr std::size_t kUniqueIdBytes = 32;
inline constexpr std::size_t kRotInfoBytes = 128;
inline constexpr std::size_t kTeedevEntries = 5;
inline constexpr std::size_t kTeedevBytes = 32;
inline constexpr unsigned kUniqueIdWords = 5;
inline constexpr unsigned kChipIdWords = 1;
inline constexpr unsigned kRotInfoWords = 17;
inline constexpr unsigned kTeedevWords = 5;
static_assert(kReplyDataAt + kUniqueIdBytes <= kUniqueIdWords * 8);
static_assert(kReplyDataAt + kRotInfoBytes <= kRotInfoWords * 8);
static_assert(kReplyDataAt + kTeedevBytes <= kTeedevWords * 8);
static_assert(kReplyDataAt + kDerivedKeyBytes <= kDerivedKeyWords * 8);

// Results carried in a reply label keep their low 48 bits, sign-extended.
[[nodiscard]] constexpr long label_result(std::int64_t v) noexcept {
  return long(std::int64_t(std::uint64_t(v) << 16) >> 16);
}

}  // namespace sst
