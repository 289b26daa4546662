// The RPMB device of the normal world: requests pass through the agent as
// frames in the REE buffer. Results are the agent's own, negative ones
// included; a failed ring gives -1.
#include "vfs_session.h"

namespace qvgate {

namespace {
constexpr int kRingFailed = -1;
}

int Vfs_interface::rpmb_open() {
  Session s(*this);
  if (!s.usable()) return -1;
  if (!s.lock()) return kRingFailed;
  s.buf().put_u32(kOffResult, kRpmbOpen);
  s.buf().put_u32(kOffTotal, kHeaderArea);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) record_error(-r, nullptr);
  return r;
}

int Vfs_interface::rpmb_close(int32_t fd) {
  Session s(*this);
  if (!s.usable()) return -1;
  if (!s.lock()) return kRingFailed;
  s.buf().put_u32(kOffResult, kRpmbClose);
  s.buf().put_u32(kOffTotal, kHeaderArea);
  s.buf().put_u32(kOffArg0, uint32_t(fd));
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) record_error(-r, nullptr);
  return r;
}

int Vfs_interface::rpmb_command(int32_t fd, void const *req, uint32_t req_len, void *resp,
                                uint32_t resp_len) {
  if ((!req && req_len) || (!resp && resp_len)) return -1;
  Session s(*this);
  if (!s.usable()) return -1;
  if (req_len > s.capacity() || resp_len > s.capacity()) {
    record_error(kErrTooBig, nullptr);
    return -kErrTooBig;
  }
  if (!s.lock()) return kRingFailed;
  Ree_buffer &b = s.buf();
  // The total length word is not used by this opcode: the lengths are.
  b.put_u32(kOffResult, kRpmbCommand);
  b.put_u32(kOffArg0, uint32_t(fd));
  b.put_u32(kOffArg1, req_len);
  b.put_u32(kOffArg2, resp_len);
  b.put(kOffData, req, req_len);
  if (!s.ring()) return kRingFailed;
  const int32_t r = s.result();
  if (r < 0) {
    record_error(-r, nullptr);
    return r;
  }
  b.get(kOffData, resp, resp_len);
  return r;
}

}  // namespace qvgate
