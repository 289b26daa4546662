// Handler of the ioctl opcode. Only "/dev/tz_vfs" answers ioctls; every
// other descriptor gives -ENOTTY, as a regular file does.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agent_impl.h"

namespace ree_agent {

int32_t Agent::Impl::op_ioctl(const Request &rq) {
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::file, -ENOTTY, f); r < 0) return r;
  if (f->node != Node::tz_vfs) return -ENOTTY;
  const uint32_t cmd = rq.arg1();

  // The payload by the command's form, copied in once.
  size_t at = ree_vfs::kDataArea;
  std::vector<uint8_t> payload;
  bool copy_in = true;
  switch (cmd) {
    case ree_vfs::kIoctlQuery7:
    case ree_vfs::kIoctlQuery8:
      payload.resize(4);
      copy_in = false;
      break;
    case ree_vfs::kIoctlInOut:
      payload.resize(4);
      break;
    case ree_vfs::kIoctlFpTaUuid:
      payload.resize(16);
      copy_in = false;
      break;
    default: {
      if (!rq.fits(ree_vfs::kIoctlGenericLength, 4))
        return malformed("ioctl", "length word beyond the buffer", -EFAULT);
      const uint32_t len = rq.get_u32(ree_vfs::kIoctlGenericLength);
      at = ree_vfs::kIoctlGenericData;
      if (!rq.fits(at, len)) return malformed("ioctl", "data beyond the buffer", -EFAULT);
      payload.resize(len);
      break;
    }
  }
  if (!rq.fits(at, payload.size())) return malformed("ioctl", "payload beyond the buffer", -EFAULT);
  if (copy_in && !payload.empty()) std::memcpy(payload.data(), rq.at(at), payload.size());

  int32_t r;
  if (auto h = opt.node_ioctls.find(cmd); h != opt.node_ioctls.end())
    r = h->second(payload);
  else if (cmd == ree_vfs::kIoctlFpTaUuid) {
    std::copy(opt.fp_ta_uuid.begin(), opt.fp_ta_uuid.end(), payload.begin());
    r = 0;
  } else
    r = -ENOTTY;
  if (r >= 0 && !payload.empty()) std::memcpy(rq.at(at), payload.data(), payload.size());
  return r;
}

}  // namespace ree_agent
