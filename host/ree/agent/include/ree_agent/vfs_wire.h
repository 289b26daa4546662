// The REE file buffer as the secure side's client library fills it, and the
// Linux values its requests carry.
//
// The buffer is normal-world memory shared with the secure world: a 4 KiB
// header area, then the data area. The secure side writes the opcode, the
// total length and the arguments into the header area and any payload
// (paths, data, frames) at kDataArea; the agent overwrites the first word
// with the result (negative: the negated Linux errno) and writes reply data
// into the same buffer. All words are little-endian.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace ree_vfs {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the REE buffer is little-endian");

inline constexpr size_t kHeaderArea = 0x1000;  // header area; the data area follows
inline constexpr size_t kDataArea = 0x1000;    // offset of payload and reply data

// The words of the header area that requests use. The agent copies these
// once and never reads the header area again.
struct Request_words {
  uint32_t opcode;        // 0: opcode in; s32 result out
  uint32_t total_length;  // 4: 0x1000 + payload bytes (opendir: u64 handle out at 4)
  uint32_t arg0;          // 8: fd, flags, mode; low half of a u64 directory handle
  uint32_t arg1;          // 12: mode, chunk size, command, length, offset
  uint32_t arg2;          // 16: whence, readdir count, RPMB response length
  uint32_t arg3;          // 20: unused
};
static_assert(sizeof(Request_words) == 24);
static_assert(offsetof(Request_words, total_length) == 4);
static_assert(offsetof(Request_words, arg0) == 8);
static_assert(offsetof(Request_words, arg1) == 12);
static_assert(offsetof(Request_words, arg2) == 16);

inline constexpr size_t kOffResult = 0;     // s32 result
inline constexpr size_t kOffDirHandle = 4;  // opendir reply: u64 handle at bytes 4..11

//  opcode          arguments                                  total length        payload at 0x1000
enum class Opcode : uint32_t {
  open = 0x11,           // u32 flags @8, u32 mode @12           0x1001 + L(path)     path
  read = 0x12,           // u32 fd @8, u32 n @12                 0x1000               -> r bytes at 0x1000
  write = 0x13,          // u32 fd @8, u32 n @12                 0x1000 + n           n data bytes
  ioctl = 0x14,          // u32 fd @8, u32 command @12           0x1200               by command
  close = 0x15,          // u32 fd @8                            0x1000
  ftruncate = 0x16,      // u32 fd @8, u32 length @12            0x1000
  unlink = 0x17,         //                                      0x1001 + L(path)     path
  lseek = 0x18,          // u32 fd @8, s32 offset @12, s32 whence @16
  rename = 0x19,         //                                      0x1000 + L+1 + L+1   old, new
  copy = 0x1a,           //                                      as rename            source, destination
  mkdir = 0x21,          // u32 mode @8                          0x1001 + L(path)     path
  rmdir = 0x22,          //                                      0x1001 + L(path)     path
  opendir = 0x23,        //                                      0x1001 + L(path)     path -> u64 handle @4
  readdir = 0x24,        // u64 handle @8, u32 count @16         0x1000               -> r records at 0x1000
  closedir = 0x25,       // u64 handle @8                        0x1000
  setprop = 0x31,        //                                      0x1000 + L+1 + L+1   name, value
  getprop = 0x32,        //                                      0x1001 + L(name)     name -> value at 0x1000
  rpmb_open = 0x300,     //                                      0x1000               -> RPMB descriptor
  rpmb_close = 0x306,    // u32 fd @8                            0x1000
  rpmb_command = 0x310,  // u32 fd @8, u32 req len @12, u32 resp len @16 (total not written)
};

// ioctl commands by the form of their payload at 0x1000.
inline constexpr uint32_t kIoctlQuery7 = 7;       // out: u32 at 0x1000
inline constexpr uint32_t kIoctlQuery8 = 8;       // out: u32 at 0x1000
inline constexpr uint32_t kIoctlInOut = 0x75;     // in and out: u32 at 0x1000
inline constexpr uint32_t kIoctlFpTaUuid = 0x50;  // out: 16 bytes at 0x1000 ("/dev/tz_vfs")
// Any other command: u32 length at 0x1000, then length bytes at 0x1004, in and out.
inline constexpr size_t kIoctlGenericLength = 0x1000;
inline constexpr size_t kIoctlGenericData = 0x1004;

// Open flags: the Linux values of the normal world (arm64 for the
// architecture-dependent ones).
namespace linux_flags {
inline constexpr uint32_t kAccMode = 03;
inline constexpr uint32_t kRdOnly = 0;
inline constexpr uint32_t kWrOnly = 01;
inline constexpr uint32_t kRdWr = 02;
inline constexpr uint32_t kCreat = 0x40;
inline constexpr uint32_t kExcl = 0x80;
inline constexpr uint32_t kNoCtty = 0x100;
inline constexpr uint32_t kTrunc = 0x200;
inline constexpr uint32_t kAppend = 0x400;
inline constexpr uint32_t kNonBlock = 0x800;
inline constexpr uint32_t kDSync = 0x1000;
inline constexpr uint32_t kAsync = 0x2000;
inline constexpr uint32_t kDirectory = 0x4000;   // arm64
inline constexpr uint32_t kNoFollow = 0x8000;    // arm64
inline constexpr uint32_t kDirect = 0x10000;     // arm64
inline constexpr uint32_t kLargeFile = 0x20000;  // arm64
inline constexpr uint32_t kNoATime = 0x40000;
inline constexpr uint32_t kCloExec = 0x80000;
inline constexpr uint32_t kSyncBit = 0x100000;  // O_SYNC is kSyncBit | kDSync
inline constexpr uint32_t kPath = 0x200000;
inline constexpr uint32_t kTmpFileBit = 0x400000;
}  // namespace linux_flags

// lseek whence values.
inline constexpr int32_t kSeekSet = 0;
inline constexpr int32_t kSeekCur = 1;
inline constexpr int32_t kSeekEnd = 2;
inline constexpr int32_t kSeekData = 3;
inline constexpr int32_t kSeekHole = 4;

// Linux errno values the agent answers with (the generic set, the same on
// every Linux architecture). Results are their negations.
namespace linux_errno {
inline constexpr int kEPERM = 1, kENOENT = 2, kEIO = 5, kEBADF = 9, kEAGAIN = 11, kEACCES = 13, kEFAULT = 14,
                     kEBUSY = 16, kEEXIST = 17, kEXDEV = 18, kENODEV = 19, kENOTDIR = 20, kEISDIR = 21,
                     kEINVAL = 22, kEMFILE = 24, kENOTTY = 25, kENOSPC = 28, kENAMETOOLONG = 36, kENOSYS = 38,
                     kENOTEMPTY = 39, kELOOP = 40, kEOVERFLOW = 75, kETIMEDOUT = 110;
}  // namespace linux_errno
// The agent runs on Linux and passes the host's errno values through.
static_assert(EPERM == linux_errno::kEPERM && ENOENT == linux_errno::kENOENT && EIO == linux_errno::kEIO &&
                  EBADF == linux_errno::kEBADF && EAGAIN == linux_errno::kEAGAIN &&
                  EACCES == linux_errno::kEACCES && EFAULT == linux_errno::kEFAULT &&
                  EBUSY == linux_errno::kEBUSY && EEXIST == linux_errno::kEEXIST &&
                  EXDEV == linux_errno::kEXDEV && ENODEV == linux_errno::kENODEV &&
                  ENOTDIR == linux_errno::kENOTDIR && EISDIR == linux_errno::kEISDIR &&
                  EINVAL == linux_errno::kEINVAL && EMFILE == linux_errno::kEMFILE &&
                  ENOTTY == linux_errno::kENOTTY && ENOSPC == linux_errno::kENOSPC &&
                  ENAMETOOLONG == linux_errno::kENAMETOOLONG && ENOSYS == linux_errno::kENOSYS &&
                  ENOTEMPTY == linux_errno::kENOTEMPTY && ELOOP == linux_errno::kELOOP &&
                  EOVERFLOW == linux_errno::kEOVERFLOW && ETIMEDOUT == linux_errno::kETIMEDOUT,
              "host errno values differ from Linux");

// One readdir record: the layout of a 64-bit Linux struct dirent.
struct __attribute__((packed)) Dir_record {
  uint64_t d_ino;     // inode number
  int64_t d_off;      // position cookie of the next entry
  uint16_t d_reclen;  // always sizeof(Dir_record)
  uint8_t d_type;     // DT_* value
  char d_name[256];   // NUL-terminated name
  uint8_t pad[5];     // zero
};
static_assert(sizeof(Dir_record) == 280);
static_assert(offsetof(Dir_record, d_off) == 8);
static_assert(offsetof(Dir_record, d_reclen) == 16);
static_assert(offsetof(Dir_record, d_type) == 18);
static_assert(offsetof(Dir_record, d_name) == 19);

// Limits of REE paths and properties.
inline constexpr size_t kPathMax = 4096;     // with the NUL
inline constexpr size_t kNameMax = 255;      // one path component
inline constexpr size_t kPropNameMax = 255;  // property name, without the NUL
inline constexpr size_t kPropValueMax = 92;  // property value buffer, with the NUL

}  // namespace ree_vfs
