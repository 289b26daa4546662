// Handlers of the RPMB opcodes: one request of the secure side becomes the
// JEDEC sequence of transfers on the eMMC device.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agent_impl.h"

namespace ree_agent {

using namespace ree_rpmb;

int32_t Agent::Impl::op_rpmb_open(const Request &) {
  if (!rpmb) return -ENODEV;
  if (rpmb->status() < 0) return -EIO;
  Open_file f;
  f.kind = File_kind::rpmb;
  return add_file(std::move(f));
}

int32_t Agent::Impl::op_rpmb_close(const Request &rq) {
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::rpmb, -EBADF, f); r < 0) return r;
  files.erase(int32_t(rq.arg0()));
  return 0;
}

int32_t Agent::Impl::op_rpmb_command(const Request &rq) {
  Open_file *f;
  if (int32_t r = find_file(rq.arg0(), File_kind::rpmb, -ENOTTY, f); r < 0) return r;
  const uint32_t req_len = rq.arg1();
  const uint32_t resp_len = rq.arg2();
  if (!rq.fits(ree_vfs::kDataArea, req_len) || !rq.fits(ree_vfs::kDataArea, resp_len))
    return malformed("rpmb_command", "length beyond the buffer", -EFAULT);
  if (req_len < sizeof(Rpmb_request_header))
    return malformed("rpmb_command", "request shorter than its header", -EINVAL);

  // The request is read once; the response then goes over it.
  Rpmb_request_header hdr;
  std::memcpy(&hdr, rq.at(ree_vfs::kDataArea), sizeof hdr);
  if (hdr.dev_id != 0) return -ENODEV;
  uint8_t *resp = rq.at(ree_vfs::kDataArea);

  if (hdr.cmd == kCmdDevInfo) {
    if (resp_len < sizeof(Rpmb_dev_info))
      return malformed("rpmb_command", "response too short for the device information", -EINVAL);
    Rpmb_dev_info info{};
    if (int r = rpmb->dev_info(info); r < 0) return r;
    std::memset(resp, 0, resp_len);
    std::memcpy(resp, &info, sizeof info);
    return 0;
  }
  if (hdr.cmd != kCmdDataFrames) return malformed("rpmb_command", "unknown command", -EINVAL);

  // Trailing bytes short of a frame (the requests are padded) are ignored.
  const size_t n = (req_len - sizeof hdr) / sizeof(Rpmb_data_frame);
  if (n == 0) return malformed("rpmb_command", "no data frame", -EINVAL);
  std::vector<Rpmb_data_frame> frames(n);
  std::memcpy(frames.data(), rq.at(ree_vfs::kDataArea + sizeof hdr), n * sizeof(Rpmb_data_frame));
  const uint16_t type = get_be16(frames[0].req_resp);
  const size_t answers = type == kReqReadData ? std::max<size_t>(hdr.block_count, 1) : 1;
  if (resp_len < answers * sizeof(Rpmb_data_frame))
    return malformed("rpmb_command", "response too short for the frames", -EINVAL);

  if (int r = rpmb->write_frames(frames); r < 0) return r;
  if (type == kReqProgramKey || type == kReqWriteData) {
    Rpmb_data_frame result_read{};
    put_be16(result_read.req_resp, kReqResultRead);
    if (int r = rpmb->write_frames({&result_read, 1}); r < 0) return r;
  }
  std::vector<Rpmb_data_frame> out(answers);
  if (int r = rpmb->read_frames(out); r < 0) return r;
  std::memset(resp, 0, resp_len);
  std::memcpy(resp, out.data(), out.size() * sizeof(Rpmb_data_frame));
  return 0;
}

}  // namespace ree_agent
