#include "ree_agent/rpmb_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "rpmb_image.h"
#include "unique_fd.h"

namespace ree_agent {

using namespace ree_rpmb;

namespace {

int pread_full(int fd, void *buf, size_t len, off_t off) {
  auto *p = static_cast<uint8_t *>(buf);
  while (len) {
    ssize_t r = ::pread(fd, p, len, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -errno;
    if (r == 0) return -EIO;  // the image is shorter than its header says
    p += r;
    len -= size_t(r);
    off += r;
  }
  return 0;
}

int pwrite_full(int fd, const void *buf, size_t len, off_t off) {
  auto *p = static_cast<const uint8_t *>(buf);
  while (len) {
    ssize_t r = ::pwrite(fd, p, len, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -errno;
    p += r;
    len -= size_t(r);
    off += r;
  }
  return 0;
}

off_t block_offset(uint32_t address) {
  return off_t(kRpmbImageBlocks) + off_t(address) * off_t(kBlockSize);
}

Rpmb_key key_of(const Rpmb_image_header &h) {
  Rpmb_key k;
  std::memcpy(k.data(), h.key, k.size());
  return k;
}

// Puts the MAC of `frames` into the last frame's key/MAC field.
void seal(const Rpmb_image_header &h, std::span<Rpmb_data_frame> frames) {
  Mac mac{};
  if (rpmb_frames_mac(key_of(h), frames, mac) < 0) mac.fill(0);  // a response that no host will accept
  std::memcpy(frames.back().key_mac, mac.data(), mac.size());
}

}  // namespace

struct Rpmb_device::State {
  Unique_fd fd;
  int status = 0;
  Rpmb_image_header hdr{};
  Pending pending = Pending::none;
  Rpmb_data_frame result{};  // response of the last key programming or write
  bool have_result = false;
  uint8_t nonce[16]{};                       // of the pending counter or data read
  uint16_t address = 0;                      // of the pending data read
  unsigned faults[3]{};                      // by Rpmb_fault
  std::map<uint16_t, unsigned> read_faults;  // reads that time out, by block
  std::optional<Rpmb_dev_info> info_override;
};

Rpmb_device::Rpmb_device(std::filesystem::path image, const Rpmb_geometry &geometry)
    : s_(std::make_unique<State>()) {
  s_->fd.reset(::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!s_->fd) {
    s_->status = -errno;
    return;
  }
  // One device per image: a second one would keep its own counter.
  if (::flock(s_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    s_->status = errno == EWOULDBLOCK ? -EBUSY : -errno;
    return;
  }
  struct stat st {};
  if (::fstat(s_->fd.get(), &st) != 0) {
    s_->status = -errno;
    return;
  }
  Rpmb_image_header &h = s_->hdr;
  if (st.st_size == 0) {
    if (geometry.size_mult < 1 || geometry.size_mult > 128 || geometry.rel_wr_sec_count < 1 ||
        geometry.rel_wr_sec_count > 32) {
      s_->status = -EINVAL;
      return;
    }
    std::memcpy(h.magic, kRpmbImageMagic, sizeof h.magic);
    h.version = kRpmbImageVersion;
    h.size_mult = geometry.size_mult;
    h.rel_wr_sec_count = geometry.rel_wr_sec_count;
    std::memcpy(h.cid, geometry.cid.data(), sizeof h.cid);
    if (int r = pwrite_full(s_->fd.get(), &h, sizeof h, 0); r < 0) {
      s_->status = r;
      return;
    }
    if (::ftruncate(s_->fd.get(), block_offset(h.size_mult * kBlocksPerSizeMult)) != 0) s_->status = -errno;
    return;
  }
  if (st.st_size < off_t(sizeof h)) {
    s_->status = -EINVAL;
    return;
  }
  if (int r = pread_full(s_->fd.get(), &h, sizeof h, 0); r < 0) {
    s_->status = r;
    return;
  }
  if (std::memcmp(h.magic, kRpmbImageMagic, sizeof h.magic) != 0 || h.version != kRpmbImageVersion ||
      h.size_mult < 1 || h.size_mult > 128 || h.rel_wr_sec_count < 1 || h.rel_wr_sec_count > 32 ||
      h.key_programmed > 1 || st.st_size < block_offset(h.size_mult * kBlocksPerSizeMult))
    s_->status = -EINVAL;
}

// Defined here because State is complete only in this file, and destroying it through the
// unique_ptr needs the full type.
Rpmb_device::~Rpmb_device() = default;

int Rpmb_device::status() const {
  std::lock_guard g(mutex_);
  return s_->status;
}

int Rpmb_device::store_header() {
  return pwrite_full(s_->fd.get(), &s_->hdr, sizeof s_->hdr, 0);
}

uint32_t Rpmb_device::block_count() const {
  std::lock_guard g(mutex_);
  return s_->hdr.size_mult * kBlocksPerSizeMult;
}

bool Rpmb_device::key_programmed() const {
  std::lock_guard g(mutex_);
  return s_->hdr.key_programmed != 0;
}

uint32_t Rpmb_device::write_counter() const {
  std::lock_guard g(mutex_);
  return s_->hdr.write_counter;
}

int Rpmb_device::peek_block(uint16_t address, std::span<uint8_t, kBlockSize> out) const {
  std::lock_guard g(mutex_);
  if (s_->status) return s_->status;
  if (address >= s_->hdr.size_mult * kBlocksPerSizeMult) return -EINVAL;
  return pread_full(s_->fd.get(), out.data(), out.size(), block_offset(address));
}

// Counts add up: injecting a fault twice and then once more makes it strike three times.
void Rpmb_device::inject(Rpmb_fault fault, unsigned times) {
  std::lock_guard g(mutex_);
  s_->faults[unsigned(fault)] += times;
}

// An empty optional brings back the values from the image header.
void Rpmb_device::override_dev_info(std::optional<Rpmb_dev_info> info) {
  std::lock_guard g(mutex_);
  s_->info_override = info;
}

void Rpmb_device::fail_reads_of(uint16_t address, unsigned times) {
  std::lock_guard g(mutex_);
  if (times)
    s_->read_faults[address] = times;
  else
    s_->read_faults.erase(address);
}

bool Rpmb_device::take_fault(Rpmb_fault f) {
  unsigned &n = s_->faults[unsigned(f)];
  if (!n) return false;
  --n;
  return true;
}

// Once the counter reaches its maximum, results carry the expired flag in addition to their own
// code.
uint16_t Rpmb_device::with_expiry(uint16_t result) const {
  return s_->hdr.write_counter == UINT32_MAX ? uint16_t(result | kResultCounterExpired) : result;
}

int Rpmb_device::dev_info(Rpmb_dev_info &out) {
  std::lock_guard g(mutex_);
  if (s_->status) return s_->status;
  if (take_fault(Rpmb_fault::no_answer)) return -ETIMEDOUT;
  if (s_->info_override) {
    out = *s_->info_override;
    return 0;
  }
  std::memcpy(out.cid, s_->hdr.cid, sizeof out.cid);
  out.size_mult = uint8_t(s_->hdr.size_mult);
  out.rel_wr_sec_count = uint8_t(s_->hdr.rel_wr_sec_count);
  out.result = 0;
  return 0;
}

// Keeps the response of a key programming or write for the result read.
void Rpmb_device::answer_result(uint16_t resp_type, uint16_t result, uint16_t address) {
  Rpmb_data_frame &f = s_->result;
  f = {};
  put_be16(f.req_resp, resp_type);
  put_be16(f.result, with_expiry(result));
  if (resp_type != kRespProgramKey) {
    put_be32(f.write_counter, s_->hdr.write_counter);
    put_be16(f.address, address);
    if (s_->hdr.key_programmed) seal(s_->hdr, {&f, 1});
  }
  s_->have_result = true;
}

// The key can be set once; a later attempt gets a general failure and leaves it unchanged. The new
// key arrives in the key/MAC field of a single frame.
void Rpmb_device::program_key(std::span<const Rpmb_data_frame> frames) {
  Rpmb_image_header &h = s_->hdr;
  if (frames.size() != 1 || h.key_programmed) {
    answer_result(kRespProgramKey, kResultGeneralFailure, 0);
    return;
  }
  std::memcpy(h.key, frames[0].key_mac, sizeof h.key);
  h.key_programmed = 1;
  // If the header can't be stored, the key is dropped from memory again, so the device doesn't act
  // on a key that the image may lack.
  if (store_header() < 0) {
    h.key_programmed = 0;
    std::memset(h.key, 0, sizeof h.key);
    answer_result(kRespProgramKey, kResultWriteFailure, 0);
    return;
  }
  answer_result(kRespProgramKey, kResultOk, 0);
}

void Rpmb_device::write_data(std::span<const Rpmb_data_frame> frames) {
  Rpmb_image_header &h = s_->hdr;
  const Rpmb_data_frame &last = frames.back();
  const uint16_t address = get_be16(last.address);
  const size_t n = frames.size();
  const uint32_t blocks = h.size_mult * kBlocksPerSizeMult;
  auto answer = [&](uint16_t result) { answer_result(kRespWriteData, result, address); };

  if (h.write_counter == UINT32_MAX) return answer(kResultWriteFailure);
  if (!h.key_programmed) return answer(kResultKeyNotProgrammed);
  for (const auto &f : frames)
    if (get_be16(f.block_count) != n || get_be16(f.address) != address ||
        get_be32(f.write_counter) != get_be32(last.write_counter))
      return answer(kResultGeneralFailure);
  if (n > h.rel_wr_sec_count) return answer(kResultGeneralFailure);
  if (size_t(address) + n > blocks) return answer(kResultAddressFailure);
  Mac mac{};
  if (rpmb_frames_mac(key_of(h), frames, mac) < 0) return answer(kResultAuthFailure);
  if (std::memcmp(mac.data(), last.key_mac, mac.size()) != 0) return answer(kResultAuthFailure);
  if (get_be32(last.write_counter) != h.write_counter) return answer(kResultCounterFailure);

  std::vector<uint8_t> data(n * kBlockSize);
  for (size_t i = 0; i < n; ++i)
    std::memcpy(data.data() + i * kBlockSize, frames[i].data, kBlockSize);
  if (pwrite_full(s_->fd.get(), data.data(), data.size(), block_offset(address)) < 0)
    return answer(kResultWriteFailure);
  ++h.write_counter;
  if (store_header() < 0) {
    --h.write_counter;
    return answer(kResultWriteFailure);
  }
  answer(kResultOk);
}

int Rpmb_device::write_frames(std::span<const Rpmb_data_frame> frames) {
  std::lock_guard g(mutex_);
  if (s_->status) return s_->status;
  if (frames.empty()) return -EINVAL;
  if (take_fault(Rpmb_fault::no_answer)) return -ETIMEDOUT;
  const uint16_t type = get_be16(frames[0].req_resp);
  bool same_type = true;
  for (const auto &f : frames)
    same_type = same_type && get_be16(f.req_resp) == type;
  s_->pending = Pending::none;
  // A malformed request is answered with a general failure at once.
  auto refuse = [&] {
    answer_result(uint16_t(type << 8), kResultGeneralFailure, 0);
    s_->pending = Pending::result;
  };
  if (!same_type) return refuse(), 0;
  switch (type) {
    case kReqProgramKey:
      program_key(frames);
      break;
    case kReqWriteData:
      write_data(frames);
      break;
    case kReqReadCounter:
    case kReqReadData:
      if (frames.size() != 1) return refuse(), 0;
      std::memcpy(s_->nonce, frames[0].nonce, sizeof s_->nonce);
      s_->address = get_be16(frames[0].address);
      s_->pending = type == kReqReadCounter ? Pending::counter : Pending::data;
      break;
    case kReqResultRead:
      if (frames.size() != 1 || !s_->have_result) return refuse(), 0;
      s_->pending = Pending::result;
      break;
    default:
      return refuse(), 0;
  }
  return 0;
}

int Rpmb_device::read_data(std::span<Rpmb_data_frame> out) {
  const Rpmb_image_header &h = s_->hdr;
  const size_t n = out.size();
  uint16_t result = kResultOk;
  std::vector<uint8_t> data;
  if (!h.key_programmed)
    result = kResultKeyNotProgrammed;
  else if (n > 0xffff || size_t(s_->address) + n > h.size_mult * kBlocksPerSizeMult)
    result = kResultAddressFailure;
  else {
    data.resize(n * kBlockSize);
    if (pread_full(s_->fd.get(), data.data(), data.size(), block_offset(s_->address)) < 0)
      result = kResultReadFailure;
  }
  for (size_t i = 0; i < n; ++i) {
    Rpmb_data_frame &f = out[i];
    f = {};
    if (result == kResultOk) std::memcpy(f.data, data.data() + i * kBlockSize, kBlockSize);
    std::memcpy(f.nonce, s_->nonce, sizeof f.nonce);
    put_be16(f.address, s_->address);
    put_be16(f.block_count, uint16_t(n));
    put_be16(f.result, with_expiry(result));
    put_be16(f.req_resp, kRespReadData);
  }
  if (h.key_programmed) seal(h, out);
  return 0;
}

void Rpmb_device::apply_faults(std::span<Rpmb_data_frame> out) {
  if (take_fault(Rpmb_fault::counter_mismatch)) {
    for (auto &f : out)
      put_be32(f.write_counter, get_be32(f.write_counter) + 1);
    if (s_->hdr.key_programmed) seal(s_->hdr, out);  // a well-formed answer that reports the wrong counter
  }
  if (take_fault(Rpmb_fault::wrong_mac)) out.back().key_mac[0] ^= 0x5a;
}

int Rpmb_device::read_frames(std::span<Rpmb_data_frame> out) {
  std::lock_guard g(mutex_);
  if (s_->status) return s_->status;
  if (out.empty()) return -EINVAL;
  if (take_fault(Rpmb_fault::no_answer)) return -ETIMEDOUT;
  const Pending p = std::exchange(s_->pending, Pending::none);
  if (p != Pending::data && out.size() != 1) return -EINVAL;
  switch (p) {
    case Pending::none:  // nothing asked: a general failure
      out[0] = {};
      put_be16(out[0].result, with_expiry(kResultGeneralFailure));
      break;
    case Pending::result:
      out[0] = s_->result;
      break;
    case Pending::counter: {
      Rpmb_data_frame &f = out[0];
      f = {};
      std::memcpy(f.nonce, s_->nonce, sizeof f.nonce);
      put_be32(f.write_counter, s_->hdr.write_counter);
      put_be16(f.req_resp, kRespReadCounter);
      if (s_->hdr.key_programmed) {
        put_be16(f.result, with_expiry(kResultOk));
        seal(s_->hdr, out);
      } else {
        put_be16(f.result, with_expiry(kResultKeyNotProgrammed));
      }
      break;
    }
    case Pending::data: {
      for (auto it = s_->read_faults.begin(); it != s_->read_faults.end(); ++it)
        if (it->first >= s_->address && size_t(it->first) < size_t(s_->address) + out.size()) {
          if (--it->second == 0) s_->read_faults.erase(it);
          return -ETIMEDOUT;
        }
      if (int r = read_data(out); r < 0) return r;
      break;
    }
  }
  apply_faults(out);
  return 0;
}

}  // namespace ree_agent
