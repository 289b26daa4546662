// File operations on descriptors: open, close, read, write, lseek, tell,
// size, ftruncate, ioctl.
#include <algorithm>
#include <cstring>

#include <vanu_vfs.h>

#include "vfs_session.h"

namespace qvgate {

namespace {

// Ring failures: -2, except open (-1).
constexpr int kRingFailed = -2;
// The most one read or write moves, so that the count fits the result.
constexpr uint64_t kMaxTransfer = 0x7ffff000;

}  // namespace

// Gives the agent's descriptor, or -1 for every failure. Only an overlong path or the agent's
// refusal sets errno; transport failures leave it alone.
int Vfs_interface::vfs_open(char const *path, int32_t flags, uint32_t mode) {
  if (!path) return -1;
  Session s(*this);
  if (!s.usable()) return -1;
  const size_t len = strnlen(path, s.capacity());
  // A length equal to the capacity is refused too, as the terminator needs one more byte. The scan
  // stops at the capacity, so an endless string is not followed further.
  if (len >= s.capacity()) return refuse(kErrNameTooLong);
  if (!s.lock()) return -1;
  Ree_buffer &b = s.buf();
  b.put_u32(kOffResult, kOpen);
  // For the path "/a/b", len is 4 and the total is 0x1000 + 4 + 1 = 0x1005.
  b.put_u32(kOffTotal, uint32_t(kHeaderArea + len + 1));
  b.put_u32(kOffArg0, uint32_t(flags));
  b.put_u32(kOffArg1, mode);
  b.put(kOffData, path, len);
  b.put(kOffData + len, "", 1);
  if (!s.ring()) return -1;
  const int32_t r = s.result();
  if (r < 0) return refuse(-r);
  return r;
}

// Shared by the calls that need nothing but register-sized arguments. fd_error selects whether the
// agent's error is also kept under the descriptor for vfs_ferror; errno gets it either way.
int Vfs_interface::fd_request(uint32_t opcode, int32_t fd, uint32_t arg1, uint32_t arg2, int ring_failure,
                              bool fd_error) {
  Session s(*this);
  if (!s.usable()) return -1;
  if (!s.lock()) return ring_failure;
  Ree_buffer &b = s.buf();
  b.put_u32(kOffResult, opcode);
  b.put_u32(kOffTotal, kHeaderArea);
  b.put_u32(kOffArg0, uint32_t(fd));
  b.put_u32(kOffArg1, arg1);
  b.put_u32(kOffArg2, arg2);
  if (!s.ring()) return ring_failure;
  const int32_t r = s.result();
  // Runs even when the agent refuses the close, but not when the ring failed. vfs_close passes
  // fd_error as false, otherwise the next line would put back the entry just erased.
  if (opcode == kClose) forget_fd(fd);
  if (r < 0) return refuse(-r, fd_error ? &fd : nullptr);
  return r;
}

int Vfs_interface::vfs_close(int32_t fd) {
  return fd_request(kClose, fd, 0, 0, kRingFailed, false);
}

int64_t Vfs_interface::vfs_ftruncate(int32_t fd, uint32_t length) {
  return fd_request(kFtruncate, fd, length, 0, kRingFailed, true);
}

int Vfs_interface::vfs_lseek(int32_t fd, int32_t offset, int32_t whence) {
  // A negative offset travels as its bit pattern: -1 becomes 0xffffffff.
  return fd_request(kLseek, fd, uint32_t(offset), uint32_t(whence), kRingFailed, true);
}

int64_t Vfs_interface::vfs_tell(int32_t fd) {
  return vfs_lseek(fd, 0, 1);
}

// Finds the size by seeking to the end and back. At position 10 of a 100-byte file the seeks give
// 10, 100 and 10, and the result is 100. If the way back fails, that error is returned instead of
// the size.
int Vfs_interface::vfs_size(int32_t fd) {
  if (initialize(1) < 0) return -1;
  const int cur = vfs_lseek(fd, 0, 1);
  if (cur < 0) return cur;
  const int end = vfs_lseek(fd, 0, 2);
  if (end < 0) return end;
  if (int r = vfs_lseek(fd, cur, 0); r < 0) return r;
  return end;
}

// Splits the transfer into chunks of at most the data capacity, under one hold of the semaphore.
// With a capacity of 4096, 10000 bytes go as 4096, 4096 and 1808. An error in a later chunk
// returns a failure, not the count moved so far. A zero length returns 0 without ringing the
// agent.
int Vfs_interface::transfer(bool write, int32_t fd, uint8_t *buf, uint64_t len) {
  Session s(*this);
  if (!s.usable()) return -1;
  if (!s.lock()) return kRingFailed;
  len = std::min(len, kMaxTransfer);
  const uint32_t cap = s.capacity();
  Ree_buffer &b = s.buf();
  uint64_t done = 0;
  while (done < len) {
    const uint32_t n = uint32_t(std::min<uint64_t>(cap, len - done));
    b.put_u32(kOffResult, write ? kWrite : kRead);
    b.put_u32(kOffTotal, write ? kHeaderArea + n : kHeaderArea);
    b.put_u32(kOffArg0, uint32_t(fd));
    b.put_u32(kOffArg1, n);
    if (write) b.put(kOffData, buf + done, n);
    if (!s.ring()) return kRingFailed;
    const int32_t r = s.result();
    if (r < 0) return refuse(-r, &fd);
    // The agent moves at most what was asked for.
    if (uint32_t(r) > n) return refuse(kErrIo, &fd);
    // r has been checked against n, so the copy cannot run past the caller's buffer.
    if (!write) b.get(kOffData, buf + done, uint32_t(r));
    done += uint32_t(r);
    // A short chunk, such as the end of the file, ends the transfer with the bytes moved so far.
    if (uint32_t(r) != n) break;
  }
  return int(done);
}

int Vfs_interface::vfs_read(int32_t fd, void *buf, uint64_t len) {
  if (!buf) return -1;
  return transfer(false, fd, static_cast<uint8_t *>(buf), len);
}

int Vfs_interface::vfs_write(int32_t fd, void const *data, uint64_t len) {
  if (!data && len) return -1;
  return transfer(true, fd, static_cast<uint8_t *>(const_cast<void *>(data)), len);
}

int Vfs_interface::vfs_ioctl(int32_t fd, int32_t cmd, void *arg) {
  if (!arg) return -1;
  // The payload by the command's form.
  size_t in = 0, out = 0, at = kOffData;
  uint8_t *user = static_cast<uint8_t *>(arg);
  uint32_t generic_len = 0;
  switch (cmd) {
    case kIoctlQuery7:
    case kIoctlQuery8:
      out = 4;
      break;
    case kIoctlInOut:
      in = out = 4;
      break;
    case kIoctlFpUuid:
      out = 16;
      break;
    default: {
      // For these commands arg points to a record holding a length and a data pointer. It is
      // copied out, so arg need not be aligned. A null data pointer is accepted only with length
      // 0.
      vanu_vfs_ioctl_buf rec;
      std::memcpy(&rec, arg, sizeof rec);
      generic_len = rec.length;
      user = static_cast<uint8_t *>(rec.data);
      if (!user && generic_len) return -1;
      in = out = generic_len;
      at = kOffIoctlData;
      break;
    }
  }
  Session s(*this);
  if (!s.usable()) return -1;
  // The generic form loses 4 bytes to its length word: with a capacity of 4096, the largest
  // payload is 4092.
  if (uint64_t(at - kOffData) + in > s.capacity() || uint64_t(at - kOffData) + out > s.capacity())
    return refuse(kErrTooBig, &fd);
  if (!s.lock()) return kRingFailed;
  Ree_buffer &b = s.buf();
  b.put_u32(kOffResult, kIoctl);
  b.put_u32(kOffTotal, kIoctlTotal);
  b.put_u32(kOffArg0, uint32_t(fd));
  b.put_u32(kOffArg1, uint32_t(cmd));
  if (at == kOffIoctlData) b.put_u32(kOffIoctlLength, generic_len);
  // Copies nothing for the pure queries, whose in is 0.
  b.put(at, user, in);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) return refuse(-r, &fd);
  b.get(at, user, out);
  return r;
}

}  // namespace qvgate
