// RPMB frames and their exchange with the normal world's agent.
#include "tee/rpmb_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <qv_pf_log.h>
#include <vanu_vfs.h>

#include "key.h"
#include "log.h"
#include "tee/rpmb_crypto_ctx.h"

namespace sst {

namespace {

// Builds RPMB request frames, exchanges them with the normal world's agent and checks the answers.
// Callers enter through rpmb_read, rpmb_write or the key functions; reads and writes first run
// tee_rpmb_init, which fetches the device information, derives the key and reads the write counter
// under a MAC. Each request is then packed by req_pack, sent by invoke and, for frame answers,
// judged by resp_unpack_verify. The device record, the key state and the last result are shared by
// these steps, so a flag set by one exchange changes how later answers are taken. A write that
// fails ten times disables further access.
constexpr unsigned kAttempts = 10;
constexpr uint32_t kHeaderBytes = sizeof(rpmb_request_header);
constexpr uint32_t kFrameBytes = sizeof(rpmb_data_frame);

// Rounds a size up to a multiple of four: a header and one frame are 6 + 512 = 518 bytes, sent as
// 520.
uint32_t round4(uint64_t n) {
  return uint32_t((n + 3) & ~uint64_t(3));
}

// A zero-filled exchange buffer; wiped when it goes (a request may carry
// the key in clear).
class Frame_buf {
 public:
  // The zero fill matters: req_pack writes just the fields it is given, and the rest of a frame,
  // stuff bytes included, goes out as zeros.
  explicit Frame_buf(uint32_t bytes) : b_(bytes, 0) {}
  // The vector is never resized after construction, so this reaches every byte the buffer has
  // held.
  ~Frame_buf() { wipe(b_.data(), b_.size()); }
  Frame_buf(const Frame_buf &) = delete;
  Frame_buf &operator=(const Frame_buf &) = delete;
  uint8_t *data() { return b_.data(); }
  uint32_t size() const { return uint32_t(b_.size()); }
  // The header is packed and a frame consists of byte arrays, so both have alignment 1 and may
  // start at any offset, 6 included.
  rpmb_request_header *header() { return reinterpret_cast<rpmb_request_header *>(b_.data()); }
  // Request frames follow the header; response frames start at 0.
  rpmb_data_frame *req_frames() { return reinterpret_cast<rpmb_data_frame *>(b_.data() + kHeaderBytes); }
  rpmb_data_frame *resp_frames() { return reinterpret_cast<rpmb_data_frame *>(b_.data()); }

 private:
  std::vector<uint8_t> b_;
};

// Collects the differences of all n bytes instead of stopping at the first, so the time taken does
// not tell where two MACs differ.
bool equal_ct(const uint8_t *a, const uint8_t *b, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i)
    acc |= uint8_t(a[i] ^ b[i]);
  return acc == 0;
}

}  // namespace

// The optional fields of a request to pack or a response to check.
struct Rpmb_transport::Fields {
  // A null pointer in this struct means that the field stays zero in a request and goes unchecked
  // in a response.
  const uint16_t *block_count = nullptr;
  const uint16_t *address = nullptr;
  // Pack: the value sent. Check: the device's counter is stored into it.
  uint32_t *write_counter = nullptr;
  const uint8_t *nonce = nullptr;
  // Pack: the key, or for a data write the MAC computed into it, in the
  // last frame. Check: verify the MAC when set.
  uint8_t *key_mac = nullptr;
  // When false, checking ends after result, type, address and nonce, and neither the counter nor
  // data is taken from the answer.
  bool check_mac = false;
  const uint8_t *data = nullptr;  // pack: n blocks
  uint8_t *out = nullptr;         // check of a data read: where the bytes go
  // A read at byte address 300 starts in block 1 with offset 44.
  uint32_t out_offset = 0;        // byte offset into the first block
  uint32_t out_len = 0;
  // Null means that blocks travel as they are; otherwise req_pack encrypts them and
  // resp_unpack_verify decrypts them.
  const Rpmb_block_key *bk = nullptr;
};

Rpmb_transport::~Rpmb_transport() {
  // The record holds the authentication key in clear, so it must not outlive the transport.
  if (dev_) wipe(dev_->key, sizeof dev_->key);
}

// ---- exchange -----------------------------------------------------------------

Rpmb_result Rpmb_transport::invoke(uint8_t *req, uint32_t req_size, uint8_t *resp, uint32_t resp_size) {
  // Open, command and close count as one request each, so a full exchange adds three here and one
  // to exchanges; a failed open adds one.
  ++stats_.ree_requests;
  const int fd = vanu_rpmb_open();
  if (fd < 0) return kRpmbErrGeneric;
  ++stats_.exchanges;
  ++stats_.ree_requests;
  const int r = vanu_rpmb_command(fd, req, req_size, resp, resp_size);
  ++stats_.ree_requests;
  (void)vanu_rpmb_close(fd);
  // Success just means that the agent took the command; what the device answered is judged from
  // the response bytes by the caller.
  return r < 0 ? kRpmbErrBadParameters : kRpmbOk;
}

// Computes one HMAC-SHA256 under the device key over bytes 228 to 511 of all n frames in order.
// The key must have been loaded before, and mac must have room for 32 bytes.
Rpmb_result Rpmb_transport::mac_calc(const rpmb_data_frame *frames, uint32_t n, uint8_t *mac) {
  if (!frames || !mac || !dev_) return kRpmbErrBadParameters;
  crypto_mac_ctx *raw = nullptr;
  int r = crypto_mac_alloc_ctx(&raw, CRYPTO_ALG_HMAC_SHA256);
  // Takes ownership before r is looked at, so the context is freed on every path; a null pointer
  // is not passed to the deleter.
  Rpmb_mac ctx(raw);
  if (r == 0) r = crypto_mac_init(ctx.get(), dev_->key, sizeof dev_->key);
  for (uint32_t i = 0; r == 0 && i < n; ++i)
    r = crypto_mac_update(ctx.get(), reinterpret_cast<const uint8_t *>(&frames[i]) + kRpmbMacFrom,
                          kRpmbMacSpan);
  if (r == 0) r = crypto_mac_final(ctx.get(), mac, kRpmbMacBytes);
  return r == 0 ? kRpmbOk : kRpmbErrGeneric;
}

// Fills the header and n frames of a zeroed buffer. It needs n of at least 1, since the MAC or key
// goes into frame n - 1, and a filled device record whenever an address is given. The header's
// block_count is left to the caller.
Rpmb_result Rpmb_transport::req_pack(uint8_t *req, uint16_t type, uint32_t n, const Fields &f) {
  auto *hdr = reinterpret_cast<rpmb_request_header *>(req);
  auto *frames = reinterpret_cast<rpmb_data_frame *>(req + kHeaderBytes);
  hdr->cmd = kRpmbCmdDataFrames;
  hdr->dev_id = 0;
  // Checks the last block touched, in 64 bits: with max_block 1023, a request at 1022 for 2 blocks
  // passes and one for 3 does not.
  if (f.address && uint64_t(*f.address) + n - 1 > dev_->max_block) return kRpmbErrGeneric;
  for (uint32_t i = 0; i < n; ++i) {
    rpmb_data_frame &fr = frames[i];
    rpmb_put_be16(fr.req_resp, type);
    if (f.block_count) rpmb_put_be16(fr.block_count, *f.block_count);
    // All frames of one request carry the same start address, count and counter; the position of a
    // frame gives its block.
    if (f.address) rpmb_put_be16(fr.address, *f.address);
    if (f.write_counter) rpmb_put_be32(fr.write_counter, *f.write_counter);
    if (f.nonce) std::memcpy(fr.nonce, f.nonce, kRpmbNonceBytes);
    if (f.data) {
      std::memcpy(fr.data, f.data + size_t(i) * kRpmbBlockBytes, kRpmbBlockBytes);
      if (f.bk) {
        // The cipher gets the block's own index, start address plus i. The read path must pass the
        // same index, or the block would not decrypt to what was written.
        const uint16_t index = uint16_t((f.address ? *f.address : 0) + i);
        if (Rpmb_result r = cipher_.crypt(*f.bk, fr.data, index, kRpmbEncrypt); r != kRpmbOk) return r;
      }
    }
  }
  stats_.frames_sent += n;
  if (f.key_mac) {
    // Runs after all fields are filled and the data is encrypted, because the MAC covers them. For
    // key programming, key_mac already holds the key itself and nothing is computed.
    if (type == kRpmbReqWriteData) {
      if (Rpmb_result r = mac_calc(frames, n, f.key_mac); r != kRpmbOk) return r;
    }
    // key_mac lies at bytes 196 to 227, outside the span the MAC covers, so storing it here does
    // not disturb the value just computed.
    std::memcpy(frames[n - 1].key_mac, f.key_mac, kRpmbMacBytes);
  }
  return kRpmbOk;
}

// Checks in the order: result, type, address, nonce, MAC over every frame,
// write counter; only then does any data leave the frames.
Rpmb_result Rpmb_transport::resp_unpack_verify(rpmb_data_frame *frames, uint32_t n, uint16_t type,
                                               Fields &f) {
  if (n == 0) return kRpmbErrBadParameters;
  // Result, type, address, nonce, counter and MAC are taken from the last frame; earlier frames
  // contribute their data and their share of the MAC.
  const rpmb_data_frame &last = frames[n - 1];
  // The upper two bits are masked off: a byte of 0x82 counts as 2, an authentication failure.
  switch (last.result[1] & kRpmbResultMask) {
    case kRpmbResultOk:
      last_result_ = kRpmbResultOk;
      break;
    case kRpmbResultAuthFailure:
      last_result_ = kRpmbResultAuthFailure;
      key_status_ = kKeyStateAuthFailure;
      return kRpmbErrGeneric;
    case kRpmbResultKeyNotProgrammed:
      // Nothing authenticates this answer: once the key is known to be in
      // the device, it is a plain failure.
      if (key_known_programmed_) return kRpmbErrGeneric;
      last_result_ = kRpmbResultKeyNotProgrammed;
      key_status_ = kKeyStateNotProgrammed;
      // sst_rpmb_config_key demands this flag before it sends the key; a later answer with a valid
      // MAC clears it.
      not_programmed_seen_ = true;
      return kRpmbErrItemNotFound;
    default:
      // Other results leave last_result_ and the key state as they were.
      return kRpmbErrGeneric;
  }
  if (rpmb_be16(last.req_resp) != type) {
    qv_pf_log_msg(QV_LOG_DETAIL, "Unexpected msg_type (0x%04x != 0x%04x)\n",
                  unsigned(rpmb_be16(last.req_resp)), unsigned(type));
    return kRpmbErrGeneric;
  }
  if (f.address && rpmb_be16(last.address) != *f.address) {
    qv_pf_log_msg(QV_LOG_DETAIL, "Unexpected block index\n");
    return kRpmbErrGeneric;
  }
  // The nonce was drawn for this request, so an answer recorded from an earlier exchange fails
  // here.
  if (f.nonce && !equal_ct(last.nonce, f.nonce, kRpmbNonceBytes)) {
    qv_pf_log_msg(QV_LOG_DETAIL, "Nonce mismatched\n");
    return kRpmbErrSecurity;
  }
  // Without a MAC nothing else of the frame is believed.
  if (!f.check_mac) return kRpmbOk;

  if (type == kRpmbRespReadData) {
    if (!f.out) return kRpmbErrGeneric;
    // With a single frame, offset and length must stay inside its 256 bytes.
    if (n == 1 && uint64_t(f.out_offset) + f.out_len > kRpmbBlockBytes) return kRpmbErrBadParameters;
  } else if (n != 1) {
    // Answers other than a data read consist of exactly one frame.
    return kRpmbErrGeneric;
  }
  uint8_t mac[kRpmbMacBytes];
  if (Rpmb_result r = mac_calc(frames, n, mac); r != kRpmbOk) return r;
  if (!equal_ct(mac, last.key_mac, kRpmbMacBytes)) {
    qv_pf_log_msg(QV_LOG_DETAIL, "MAC mismatched:\n");
    // A mismatch on a data read or a write is reported but leaves the key state alone; only the
    // counter read decides whether the key matches.
    if (type == kRpmbRespReadCounter) {
      // The device answers under another key.
      last_result_ = kRpmbResultAuthFailure;
      key_status_ = kKeyStateAuthFailure;
    }
    return kRpmbErrSecurity;
  }
  // A valid MAC proves that the device holds this key. From here on, "key not programmed" answers
  // are treated as plain failures.
  key_status_ = kKeyStateAuthenticated;
  key_known_programmed_ = true;
  not_programmed_seen_ = false;

  if (f.write_counter) {
    // The field is both input and output: the value sent is kept here before the device's value
    // replaces it.
    const uint32_t before = *f.write_counter;
    const uint32_t now = rpmb_be32(last.write_counter);
    *f.write_counter = now;
    // A write sent with counter 41 must come back with 42. The caller's variable already holds the
    // new value when this fails, which is why write_req passes a local copy.
    if (type == kRpmbRespWriteData && before != 0 && now != before + 1) {
      qv_pf_log_msg(QV_LOG_DETAIL, "Counter mismatched (0x%04x/0x%04x)\n", before, now);
      return kRpmbErrSecurity;
    }
  }

  if (type == kRpmbRespReadData) {
    // The caller's range [out_offset, out_offset + out_len) of the blocks.
    const uint16_t first_block = rpmb_be16(last.address);
    // Example: 256 bytes at offset 44 over two frames. Frame 0 gives bytes 44 to 255, 212 bytes to
    // the start of out; frame 1 gives its first 44 bytes to out + 212.
    const uint64_t from = f.out_offset, to = uint64_t(f.out_offset) + f.out_len;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t lo = std::max<uint64_t>(from, uint64_t(i) * kRpmbBlockBytes);
      const uint64_t hi = std::min<uint64_t>(to, uint64_t(i + 1) * kRpmbBlockBytes);
      if (lo >= hi) continue;
      uint8_t block[kRpmbBlockBytes];
      // Decrypts in a local copy, so the response frames keep what the device sent and the
      // plaintext can be wiped after each block.
      std::memcpy(block, frames[i].data, sizeof block);
      if (f.bk) {
        if (Rpmb_result r = cipher_.crypt(*f.bk, block, uint16_t(first_block + i), kRpmbDecrypt);
            r != kRpmbOk) {
          wipe(block, sizeof block);
          return r;
        }
      }
      std::memcpy(f.out + (lo - from), block + (lo - uint64_t(i) * kRpmbBlockBytes), size_t(hi - lo));
      wipe(block, sizeof block);
    }
  }
  return kRpmbOk;
}

// ---- device information, key, counter -------------------------------------------

Rpmb_result Rpmb_transport::sync_dev_info() {
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB: Syncing device information\n");
  // The request buffer is as large as the answer and carries the preset
  // result byte 1: the REE buffer then holds it where an agent that writes
  // nothing would leave the answer, so "untouched" still reads as failure.
  constexpr uint32_t kInfoBytes = (sizeof(rpmb_dev_info) + 3) & ~3u;
  // The 19 bytes of the answer round up to 20. The command occupies the first two bytes of the
  // request and the preset result is byte 18, so they do not collide.
  Frame_buf req(kInfoBytes), resp(kInfoBytes);
  req.header()->cmd = kRpmbCmdDevInfo;
  req.data()[offsetof(rpmb_dev_info, result)] = 1;
  resp.data()[offsetof(rpmb_dev_info, result)] = 1;
  if (Rpmb_result r = invoke(req.data(), req.size(), resp.data(), resp.size()); r != kRpmbOk) return r;
  rpmb_dev_info info;
  std::memcpy(&info, resp.data(), sizeof info);
  if (info.result != 0) return kRpmbErrGeneric;
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB: RPMB size is %d*128 KB\n", int(info.size_mult));
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB: Reliable Write Sector Count is %d\n", int(info.rel_wr_sec_count));
  // A multiplier of 0 would make the subtraction below wrap to 0xFFFFFFFF.
  if (info.size_mult == 0) return kRpmbErrGeneric;
  const uint32_t max_block = uint32_t(info.size_mult) * kRpmbBlocksPerMult - 1;
  // Block addresses in a frame have 16 bits. A multiplier of 128 gives 65535 and passes; 129 gives
  // 66047 and is refused.
  if (max_block > 0xFFFF) return kRpmbErrBadParameters;
  std::memcpy(dev_->cid, info.cid, sizeof dev_->cid);
  dev_->max_block = uint16_t(max_block);
  // Fixed at one block, so write_req sends one block per request whatever count the device
  // reported.
  dev_->reliable_write_blocks = 1;
  // Set last, after every check, so a failed sync is repeated by the next tee_rpmb_init.
  dev_->dev_info_synced = true;
  return kRpmbOk;
}

bool Rpmb_transport::load_key() {
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB INIT: Deriving key\n");
  qv_pf_log_msg(QV_LOG_PROGRESS, "RPMB: Using generated key\n");
  // Without the boot parameters there is no key, and an all-zero key is
  // never used (it must never be programmed into the device).
  if (!device_key_available()) return false;
  get_rpmb_auth_key(dev_->key, sizeof dev_->key);
  if (all_zero(dev_->key, sizeof dev_->key)) return false;
  // Marks the key as usable; rpmb_write_key refuses to run without it.
  dev_->key_derived = true;
  return true;
}

// Brings the device record up in stages: information, key, then counter. Each stage has its own
// flag, so after a failure the next call resumes at the stage that failed, and once all are done a
// call costs no exchange.
Rpmb_result Rpmb_transport::tee_rpmb_init() {
  // write_req sets this after its last failed attempt, and from then on reads and writes end here.
  if (disabled_) return kRpmbErrCommunication;
  if (!dev_) dev_.emplace();
  if (dev_->dev_id != 0) *dev_ = rpmb_device_state{};
  dev_->dev_id = 0;
  if (!dev_->dev_info_synced) {
    if (Rpmb_result r = sync_dev_info(); r != kRpmbOk) return r;
  }
  // The key must be in place before the counter is read, because that answer is checked with it.
  if (!dev_->key_derived && !load_key()) {
    SST_ERR("tee_rpmb_fs", "Failed, the RPMB authentication key is not available\n");
    return kRpmbErrBadState;
  }
  if (dev_->counter_synced && dev_->key_verified) return kRpmbOk;
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB INIT: Verifying Key\n");
  const Rpmb_result r = tee_rpmb_verify_key_sync_counter();
  if (r == kRpmbOk) return r;
  // Expected for a device that has no key yet, so it is passed on without an error line;
  // sst_rpmb_config_key acts on this result.
  if (r == kRpmbErrItemNotFound && !dev_->key_verified) {
    qv_pf_log_msg(QV_LOG_DETAIL, "RPMB INIT: Auth key not yet written\n");
    return r;
  }
  SST_ERR("tee_rpmb_fs", "Verify key failed!\n");
  SST_ERR("tee_rpmb_fs", "Make sure key here matches device key\n");
  return r;
}

// Asks for the write counter under a fresh nonce. One valid answer proves that the key matches and
// yields the counter for the next write. It tries up to ten times, with new buffers and a new
// nonce each time, and returns the last failure.
Rpmb_result Rpmb_transport::tee_rpmb_verify_key_sync_counter() {
  Rpmb_result r = kRpmbErrGeneric;
  for (unsigned attempt = 1; attempt <= kAttempts; ++attempt) {
    Frame_buf req(round4(kHeaderBytes + kFrameBytes)), resp(kFrameBytes);
    uint8_t nonce[kRpmbNonceBytes];
    // Ends at once instead of retrying: without a random nonce, an old answer could not be told
    // from a new one.
    if (crypto_rng_read(nonce, sizeof nonce) != 0) {
      SST_ERR("tee_rpmb_fs", "Failed, no random nonce\n");
      return kRpmbErrGeneric;
    }
    Fields p;
    p.nonce = nonce;
    if (r = req_pack(req.data(), kRpmbReqReadCounter, 1, p); r != kRpmbOk) continue;
    if (r = invoke(req.data(), req.size(), resp.data(), resp.size()); r != kRpmbOk) continue;
    uint32_t counter = 0;
    Fields c;
    c.write_counter = &counter;
    c.nonce = nonce;
    c.check_mac = true;
    if (r = resp_unpack_verify(resp.resp_frames(), 1, kRpmbRespReadCounter, c); r != kRpmbOk) continue;
    // The record changes only after the MAC has been verified, so a failed attempt leaves the
    // previous counter in place.
    dev_->write_counter = counter;
    dev_->counter_synced = true;
    dev_->key_verified = true;
    return kRpmbOk;
  }
  SST_ERR("tee_rpmb_fs", "Verify key returning 0x%x\n", r);
  return r;
}

// ---- reads and writes ------------------------------------------------------------

Rpmb_result Rpmb_transport::read_req(uint32_t addr, uint8_t *buf, uint32_t len, const Rpmb_block_key *bk) {
  // Reads len bytes from any byte address in one request and, unlike writes, without a retry.
  if (!buf || len == 0) return kRpmbErrBadParameters;
  const uint32_t block = addr / kRpmbBlockBytes;
  const uint32_t offset = addr % kRpmbBlockBytes;
  // Example: 256 bytes at address 500 have offset 244 in block 1, and (256 + 244 + 255) / 256 = 2
  // blocks.
  const uint64_t count = (uint64_t(len) + offset + kRpmbBlockBytes - 1) / kRpmbBlockBytes;
  // Must come before the next line, since max_block and the key come from the device record it
  // fills.
  if (Rpmb_result r = tee_rpmb_init(); r != kRpmbOk) return r;
  if (uint64_t(block) + count - 1 > dev_->max_block) return kRpmbErrGeneric;
  Frame_buf req(round4(kHeaderBytes + kFrameBytes)), resp(uint32_t(count) * kFrameBytes);
  uint8_t nonce[kRpmbNonceBytes];
  if (crypto_rng_read(nonce, sizeof nonce) != 0) {
    SST_ERR("tee_rpmb_fs", "Failed, no random nonce\n");
    return kRpmbErrGeneric;
  }
  // Nothing is cut off: block is at most max_block, which fits in 16 bits.
  const uint16_t address = uint16_t(block);
  Fields p;
  p.address = &address;
  p.nonce = nonce;
  if (Rpmb_result r = req_pack(req.data(), kRpmbReqReadData, 1, p); r != kRpmbOk) return r;
  // Tells the agent how many response frames to expect; the read request's own frame leaves its
  // block count zero.
  req.header()->block_count = uint16_t(count);
  qv_pf_log_msg(QV_LOG_DETAIL, "Read %u block%s at index %u\n", unsigned(count), count > 1 ? "s" : "",
                unsigned(block));
  if (Rpmb_result r = invoke(req.data(), req.size(), resp.data(), resp.size()); r != kRpmbOk) return r;
  Fields c;
  c.address = &address;
  c.nonce = nonce;
  c.check_mac = true;
  c.out = buf;
  c.out_offset = offset;
  c.out_len = len;
  c.bk = bk;
  return resp_unpack_verify(resp.resp_frames(), uint32_t(count), kRpmbRespReadData, c);
}

// Splits the range into requests of up to 256 bytes. From an unaligned start, a full step touches
// two blocks, which read_req fetches together. Bytes delivered before a failure stay in buf.
Rpmb_result Rpmb_transport::rpmb_read(uint32_t addr, uint8_t *buf, uint32_t len, const Rpmb_block_key *bk) {
  if (!buf && len) return kRpmbErrBadParameters;
  while (len) {
    const uint32_t step = std::min(len, kRpmbBlockBytes);
    if (Rpmb_result r = read_req(addr, buf, step, bk); r != kRpmbOk) return r;
    // The address moves a whole block even after a short last step, so a wrap is an error only
    // when bytes remain.
    if (__builtin_add_overflow(addr, kRpmbBlockBytes, &addr) && len > step) return kRpmbErrBadParameters;
    buf += step;
    len -= step;
  }
  return kRpmbOk;
}

// Writes count whole blocks, each request with up to ten attempts. Blocks written before a failure
// remain on the device.
Rpmb_result Rpmb_transport::write_req(uint16_t block, const uint8_t *data, uint16_t count,
                                      const Rpmb_block_key *bk) {
  qv_pf_log_msg(QV_LOG_DETAIL, "Write %u block%s at index %u\n", unsigned(count), count > 1 ? "s" : "",
                unsigned(block));
  if (!data || count == 0) return kRpmbErrBadParameters;
  if (Rpmb_result r = tee_rpmb_init(); r != kRpmbOk) return r;
  const uint16_t rwb = std::max<uint16_t>(dev_->reliable_write_blocks, 1);
  for (uint32_t done = 0; done < count;) {
    // With a limit of one block, a count of 2 becomes two requests, each with its own counter
    // value.
    const uint16_t n = uint16_t(std::min<uint32_t>(rwb, count - done));
    const uint16_t address = uint16_t(block + done);
    const uint8_t *chunk = data + size_t(done) * kRpmbBlockBytes;
    bool written = false;
    for (unsigned attempt = 1; attempt <= kAttempts && !written; ++attempt) {
      // A failed attempt may have left the device's counter anywhere: the
      // next one sends the counter the device reports under its MAC.
      if (attempt > 1 && !dev_->counter_synced) (void)tee_rpmb_verify_key_sync_counter();
      // A copy, because verification overwrites it; the record advances only once the answer has
      // been accepted.
      uint32_t counter = dev_->write_counter;
      Frame_buf req(round4(uint64_t(n) * kFrameBytes + kHeaderBytes)), resp(kFrameBytes);
      uint8_t mac[kRpmbMacBytes];
      Fields p;
      p.block_count = &n;
      p.address = &address;
      p.write_counter = &counter;
      p.key_mac = mac;
      p.data = chunk;
      p.bk = bk;
      if (Rpmb_result r = req_pack(req.data(), kRpmbReqWriteData, n, p); r != kRpmbOk) {
        // Nothing has been sent at this point, so the error goes back to the caller without
        // disabling access.
        if (attempt == 1) return r;
        if (attempt < kAttempts)
          qv_pf_log_msg(QV_LOG_DETAIL, "Request pack failed, retrying %zu\n", size_t(attempt));
        continue;
      }
      stats_.write_frames += n;
      if (invoke(req.data(), req.size(), resp.data(), resp.size()) != kRpmbOk) {
        // The device may have written the block although no answer arrived, so the stored counter
        // can no longer be relied on.
        dev_->counter_synced = false;
        if (attempt < kAttempts)
          qv_pf_log_msg(QV_LOG_DETAIL, "Write invoke failed, retrying %zu\n", size_t(attempt));
        continue;
      }
      Fields c;
      c.block_count = &n;
      c.address = &address;
      c.write_counter = &counter;
      // A write request has no nonce; its answer is checked by address, MAC and counter.
      c.check_mac = true;
      if (resp_unpack_verify(resp.resp_frames(), 1, kRpmbRespWriteData, c) != kRpmbOk) {
        dev_->counter_synced = false;
        if (attempt < kAttempts)
          qv_pf_log_msg(QV_LOG_DETAIL, "Write resp unpack verify failed, retrying %zu\n", size_t(attempt));
        continue;
      }
      dev_->write_counter = counter;
      written = true;
    }
    if (!written) {
      // Stops all later access through tee_rpmb_init, for every client of this transport.
      disabled_ = true;
      SST_ERR("tee_rpmb_fs", "Failed, RPMB write failed %u times, RPMB access disabled\n", kAttempts);
      return kRpmbErrCommunication;
    }
    done += n;
  }
  return kRpmbOk;
}

// Writes any byte range in steps of up to 256 bytes. A whole aligned block goes out directly;
// other steps read the blocks they touch, change the wanted bytes and write them back.
Rpmb_result Rpmb_transport::rpmb_write(uint32_t addr, const uint8_t *buf, uint32_t len,
                                       const Rpmb_block_key *bk) {
  if (!buf && len) return kRpmbErrBadParameters;
  while (len) {
    const uint32_t step = std::min(len, kRpmbBlockBytes);
    const uint32_t block = addr / kRpmbBlockBytes;
    const uint32_t offset = addr % kRpmbBlockBytes;
    const uint32_t count = (step + offset + kRpmbBlockBytes - 1) / kRpmbBlockBytes;
    // write_req takes a 16-bit index, so a larger one must be refused before the cast would
    // shorten it.
    if (block > 0xFFFF) return kRpmbErrGeneric;
    if (offset == 0 && step == kRpmbBlockBytes) {
      if (Rpmb_result r = write_req(uint16_t(block), buf, 1, bk); r != kRpmbOk) return r;
    } else {
      std::vector<uint8_t> blocks(size_t(count) * kRpmbBlockBytes, 0);
      // Example: 100 bytes at address 300 read block 1, replace its bytes 44 to 143 and write it
      // back. If the read fails nothing is written, because the neighbouring bytes would be lost.
      Rpmb_result r = read_req(block * kRpmbBlockBytes, blocks.data(), uint32_t(blocks.size()), bk);
      if (r == kRpmbOk) {
        std::memcpy(blocks.data() + offset, buf, step);
        r = write_req(uint16_t(block), blocks.data(), uint16_t(count), bk);
      }
      // Runs before r is examined, so the decrypted blocks are wiped on failure as well.
      wipe(blocks.data(), blocks.size());
      if (r != kRpmbOk) return r;
    }
    if (__builtin_add_overflow(addr, kRpmbBlockBytes, &addr) && len > step) return kRpmbErrBadParameters;
    buf += step;
    len -= step;
  }
  return kRpmbOk;
}

// ---- the key ----------------------------------------------------------------------

Rpmb_result Rpmb_transport::rpmb_write_key() {
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB INIT: Writing Key value:\n");
  // Needs tee_rpmb_init to have loaded the key first; an all-zero key is refused here once more.
  if (!dev_ || !dev_->key_derived || all_zero(dev_->key, sizeof dev_->key)) return kRpmbErrBadState;
  Frame_buf req(round4(kHeaderBytes + kFrameBytes)), resp(kFrameBytes);
  uint8_t key[kRpmbMacBytes];
  std::memcpy(key, dev_->key, sizeof key);
  Fields p;
  p.key_mac = key;
  Rpmb_result r = req_pack(req.data(), kRpmbReqKeyProgram, 1, p);
  // req_pack has copied the key into the request by now. That buffer wipes itself when it goes out
  // of scope.
  wipe(key, sizeof key);
  if (r != kRpmbOk) return r;
  if (r = invoke(req.data(), req.size(), resp.data(), resp.size()); r != kRpmbOk) return r;
  // No field is set, so only the result and the type of this answer are checked.
  Fields c;
  if (r = resp_unpack_verify(resp.resp_frames(), 1, kRpmbRespKeyProgram, c); r != kRpmbOk) return r;
  qv_pf_log_msg(QV_LOG_DETAIL, "RPMB INIT: Verifying Key\n");
  // This is the actual proof that the key was taken: the counter answer must carry a MAC made with
  // it.
  return tee_rpmb_verify_key_sync_counter();
}

void Rpmb_transport::note_client_flags(uint32_t client_flags) {
  // Sets the flag and never clears it, so one such client changes how "key not programmed" answers
  // are treated for all clients.
  if (client_flags & RPMB_INFO_KEY_BY_PRELOADER) key_known_programmed_ = true;
}

// Programs the key if the device lacks one. Virtual clients and keys set by the boot stage return
// success without any exchange.
Rpmb_result Rpmb_transport::sst_rpmb_config_key(uint32_t client_flags) {
  if (client_flags & RPMB_INFO_VIRTUAL) {
    qv_pf_log_msg(QV_LOG_PROGRESS, "it isn't necessary config rpmb key in virtual rpmb.\n");
    return kRpmbOk;
  }
  if (client_flags & RPMB_INFO_KEY_BY_PRELOADER) {
    key_known_programmed_ = true;
    qv_pf_log_msg(QV_LOG_PROGRESS, "rpmb key has been programmed in preloader.\n");
    return kRpmbOk;
  }
  qv_pf_log_msg(QV_LOG_PROGRESS, "ready to write rpmb program key.\n");
  // The device is asked first: the key goes out only to a device that has
  // just said, believably, that it holds none.
  Rpmb_result r = tee_rpmb_init();
  // Success means that the device has answered with a MAC under this key, so there is nothing to
  // write.
  if (r == kRpmbOk) {
    qv_pf_log_msg(QV_LOG_PROGRESS, "rpmb key is programmed.\n");
    return kRpmbOk;
  }
  // All three must agree before the key leaves in clear: the result of this call, the flag set by
  // the device's answer, and no earlier sign that a key is present.
  if (r != kRpmbErrItemNotFound || !not_programmed_seen_ || key_known_programmed_) {
    SST_ERR("tee_rpmb_fs", "failed, write rpmb program key, return 0x%x\n", r);
    return r;
  }
  if (r = rpmb_write_key(); r != kRpmbOk) {
    SST_ERR("tee_rpmb_fs", "failed, write rpmb program key, return 0x%x\n", r);
    return r;
  }
  (void)vanu_vfs_setprop("rpmb.flag", "ok");
  qv_pf_log_msg(QV_LOG_PROGRESS, "write rpmb program key successful.\n");
  return kRpmbOk;
}

// Runs the initialisation, so it may talk to the device. On failure it maps the last recorded
// result: 1 for no key, 2 for a refused key or a counter answer whose MAC did not match, and -1
// otherwise.
int32_t Rpmb_transport::rpmb_get_key_status() {
  if (tee_rpmb_init() == kRpmbOk) return 0;
  if (last_result_ == kRpmbResultKeyNotProgrammed) return 1;
  if (last_result_ == kRpmbResultAuthFailure) return 2;
  return -1;
}

// Publishes the key state already recorded as the rpmb.flag property, without asking the device.
void Rpmb_transport::rpmb_report_key_flag(uint32_t client_flags) {
  const char *value = "no";
  const char *line = "rpmb key is not programmed.\n";
  switch (key_status_) {
    case kKeyStateNotProgrammed:
      break;
    // A mismatch still means that the device holds a key, so the log line says programmed while
    // the property says failure.
    case kKeyStateAuthFailure:
      value = "failure";
      line = "rpmb key is programmed.\n";
      break;
    case kKeyStateAuthenticated:
      value = "ok";
      line = "rpmb key is programmed.\n";
      break;
    default:
      // No answer has settled the state yet; the client's flag alone is reported as "unknown" and
      // not as "ok".
      if (client_flags & RPMB_INFO_KEY_BY_PRELOADER) {
        value = "unknown";
        line = "rpmb key is programmed.\n";
      }
      break;
  }
  qv_pf_log_msg(QV_LOG_PROGRESS, "%s", line);
  (void)vanu_vfs_setprop("rpmb.flag", value);
}

}  // namespace sst
