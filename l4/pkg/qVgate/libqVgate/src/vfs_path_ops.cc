// Operations on paths, directories and properties.
#include <algorithm>
#include <cstring>

#include "vfs_session.h"

namespace qvgate {

namespace {

// Also returned when the semaphore cannot be taken.
constexpr int kRingFailed = -2;

// One or two NUL-terminated strings as the payload at 0x1000.
struct Strings {
  // Borrowed pointers: the caller's strings must outlive the request. A null b means a single
  // string.
  char const *a;
  char const *b = nullptr;
  size_t la = 0, lb = 0;

  // Counts a terminator for each string: "/a" and "/bc" give 3 + 4 = 7 bytes.
  [[nodiscard]] uint64_t bytes() const { return la + 1 + (b ? lb + 1 : 0); }
  // Measures the strings against the data capacity: false when they do
  // not fit (strings are never scanned beyond it).
  [[nodiscard]] bool fit(uint32_t cap) {
    // A string that reaches cap measures as cap, and its terminator then makes bytes() exceed cap,
    // so cut-off strings are always refused. fit must come before put, which relies on la and lb.
    la = strnlen(a, cap);
    lb = b ? strnlen(b, cap) : 0;
    return bytes() <= cap;
  }
  void put(Ree_buffer &buf, uint32_t opcode) const {
    buf.put_u32(kOffResult, opcode);
    buf.put_u32(kOffTotal, uint32_t(kHeaderArea + bytes()));
    buf.put(kOffData, a, la);
    buf.put(kOffData + la, "", 1);
    if (b) {
      buf.put(kOffData + la + 1, b, lb);
      buf.put(kOffData + la + 1 + lb, "", 1);
    }
  }
};

}  // namespace

int64_t Vfs_interface::path_request(uint32_t opcode, char const *a, char const *b, uint32_t arg0,
                                    int ring_failure) {
  Session s(*this);
  if (!s.usable()) return -1;
  Strings str{a, b};
  if (!str.fit(s.capacity())) return refuse(kErrNameTooLong);
  if (!s.lock()) return ring_failure;
  str.put(s.buf(), opcode);
  if (opcode == kMkdir) s.buf().put_u32(kOffArg0, arg0);
  if (!s.ring()) return ring_failure;
  const int32_t r = s.result();
  if (r < 0) return refuse(-r);
  return r;
}

int64_t Vfs_interface::vfs_rename(char const *old_path, char const *new_path) {
  if (!old_path || !new_path) return -1;
  return path_request(kRename, old_path, new_path, 0, kRingFailed);
}

int Vfs_interface::vfs_copy(char const *src, char const *dst) {
  if (!src || !dst) return -1;
  return int(path_request(kCopy, src, dst, 0, kRingFailed));
}

int64_t Vfs_interface::vfs_unlink(char const *path) {
  if (!path) return -1;
  return path_request(kUnlink, path, nullptr, 0, kRingFailed);
}

int Vfs_interface::vfs_mkdir(char const *path, int32_t mode) {
  if (!path) return -1;
  return int(path_request(kMkdir, path, nullptr, uint32_t(mode), kRingFailed));
}

int Vfs_interface::vfs_rmdir(char const *path) {
  if (!path) return -1;
  return int(path_request(kRmdir, path, nullptr, 0, kRingFailed));
}

int Vfs_interface::vfs_setprop(char const *name, char const *value) {
  if (!name || !value) return -1;
  return int(path_request(kSetprop, name, value, 0, kRingFailed));
}

// Cannot go through path_request, which returns only the 32-bit result word, while the handle is a
// separate 64-bit value in the buffer.
int64_t Vfs_interface::vfs_opendir(char const *path) {
  if (!path) return -1;
  Session s(*this);
  if (!s.usable()) return -1;
  Strings str{path};
  if (!str.fit(s.capacity())) return refuse(kErrNameTooLong);
  if (!s.lock()) return kRingFailed;
  str.put(s.buf(), kOpendir);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) return refuse(-r);
  // Read while the session still holds the semaphore; afterwards another request may overwrite the
  // handle.
  return int64_t(s.buf().get_u64(kOffDirHandle));
}

int Vfs_interface::vfs_readdir(int64_t handle, int32_t count, void *records) {
  if (!records) return -1;
  Session s(*this);
  if (!s.usable()) return -1;
  // No more records than the data area holds.
  const uint32_t n = uint32_t(std::clamp<int64_t>(count, 0, s.capacity() / kDirRecord));
  if (!s.lock()) return kRingFailed;
  Ree_buffer &b = s.buf();
  b.put_u32(kOffResult, kReaddir);
  b.put_u32(kOffTotal, kHeaderArea);
  b.put_u64(kOffHandle, uint64_t(handle));
  // The handle takes up both arg0 and arg1, so the count goes in arg2.
  b.put_u32(kOffArg2, n);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) {
    record_error(-r, nullptr);
    return r;
  }
  // The agent's count sizes the copy below; one above n could overrun records.
  if (uint32_t(r) > n) {
    record_error(kErrIo, nullptr);
    return -kErrIo;
  }
  b.get(kOffData, records, uint64_t(r) * kDirRecord);
  return r;
}

int Vfs_interface::vfs_closedir(int64_t handle) {
  Session s(*this);
  if (!s.usable()) return -1;
  if (!s.lock()) return kRingFailed;
  Ree_buffer &b = s.buf();
  b.put_u32(kOffResult, kClosedir);
  b.put_u32(kOffTotal, kHeaderArea);
  b.put_u64(kOffHandle, uint64_t(handle));
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) return refuse(-r);
  return r;
}

// The result is the agent's length for the value, 1 to 92. Exactly that many bytes of value are
// written, so a terminator is there only if it falls within that length.
int Vfs_interface::vfs_getprop(char const *name, char *value) {
  if (!name || !value) return -1;
  Session s(*this);
  if (!s.usable()) return -1;
  Strings str{name};
  if (!str.fit(s.capacity())) return refuse(kErrNameTooLong);
  if (!s.lock()) return kRingFailed;
  str.put(s.buf(), kGetprop);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 1 || r > kPropValueMax) {
    // A length beyond the value buffer is no answer the agent may give.
    return refuse(r > kPropValueMax ? kErrIo : -r);
  }
  // The value up to its NUL, the rest of the length NULs.
  char v[kPropValueMax];
  // Works on a private copy, since the normal world can change the buffer between the scan for the
  // NUL and the copy to the caller.
  s.buf().get(kOffData, v, uint32_t(r));
  const size_t used = strnlen(v, size_t(r));
  std::memcpy(value, v, used);
  // If r is 10 and the NUL is at index 4, 4 bytes are copied, 6 are zeroed and 10 is returned.
  // Bytes behind the NUL never reach the caller.
  std::memset(value + used, 0, size_t(r) - used);
  return r;
}

// Needs no session, as the path is fixed. buf must hold 47 bytes; the result, 46, leaves out the
// terminator.
int Vfs_interface::vfs_pronode(char *buf) {
  static constexpr char kNode[] = "/dev/block/platform/bootdevice/by-name/proinfo";
  static_assert(sizeof kNode == 47);
  if (!buf) return -1;
  std::memcpy(buf, kNode, sizeof kNode);
  return int(sizeof kNode - 1);
}

}  // namespace qvgate
