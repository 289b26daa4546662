// Fuzz target: libqVgate's handling of the agent's answers. A stand-in for
// the platform (below) serves "qvgate_vfs" and the semaphore; at every ring
// a hostile agent writes what the input says into the REE buffer: the
// result word, header words and data bytes anywhere in the buffer. The
// input also picks the calls and their arguments. Every caller buffer is an
// allocation of exactly the size the call is given, and the REE buffer one
// of exactly its mapped size, so the sanitizer sees any access beyond them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/utcb.h>
#include <qv_pf_log.h>
#include <qv_pf_mm.h>
#include <vanu_vfs.h>
#include <l4/re/util/cap_alloc>

#include "vfs_interface.h"
#include "vfs_request.h"
#include "vfs_session.h"

namespace {

using qvgate::Vfs_interface;

constexpr l4_cap_idx_t kGate = 0x40 << L4_CAP_SHIFT;
constexpr l4_cap_idx_t kSemaphore = 0x41 << L4_CAP_SHIFT;
constexpr uint64_t kPhys = 0x9000'0000;

FuzzedDataProvider *g_in = nullptr;
std::vector<uint8_t> *g_ree = nullptr;  // the REE buffer
l4_utcb_t g_utcb;

int map_ree(uint64_t phys, uint32_t size, uint32_t, uint64_t *virt) {
  if (phys != kPhys || size != g_ree->size()) std::abort();
  *virt = reinterpret_cast<uint64_t>(g_ree->data());
  return 0;
}

// What the hostile agent writes at one ring.
void agent_answers() {
  FuzzedDataProvider &in = *g_in;
  std::vector<uint8_t> &b = *g_ree;
  int32_t result;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      result = in.ConsumeIntegralInRange<int32_t>(-40, 0);
      break;
    case 1:
      result = in.ConsumeIntegralInRange<int32_t>(0, int32_t(b.size()) + 300);
      break;
    default:
      result = in.ConsumeIntegral<int32_t>();
      break;
  }
  std::memcpy(b.data(), &result, 4);
  const unsigned writes = in.ConsumeIntegralInRange<unsigned>(0, 4);
  for (unsigned i = 0; i < writes && in.remaining_bytes() > 0; ++i) {
    const size_t at = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(4, 24)
                                       : in.ConsumeIntegralInRange<size_t>(0, b.size() - 1);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 300));
    const size_t n = std::min(bytes.size(), b.size() - at);
    if (n != 0) std::memcpy(b.data() + at, bytes.data(), n);
  }
}

std::vector<uint8_t> bytes_of(size_t n) {
  return std::vector<uint8_t>(n == 0 ? 1 : n, 0x33);  // never empty: data() is not null
}

void one_call(Vfs_interface &v) {
  FuzzedDataProvider &in = *g_in;
  const uint32_t cap = v.data_capacity();
  const int32_t fd = in.ConsumeIntegralInRange<int32_t>(-1, 5);
  const std::string path = in.ConsumeRandomLengthString(in.ConsumeBool() ? 40 : cap + 8);
  const std::string other = in.ConsumeRandomLengthString(40);
  switch (in.ConsumeIntegralInRange<int>(0, 21)) {
    case 0:
      (void)v.vfs_open(path.c_str(), 0x42, 0600);
      break;
    case 1:
      (void)v.vfs_close(fd);
      break;
    case 2:
    case 3: {
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, 3 * size_t(cap) + 17);
      std::vector<uint8_t> buf = bytes_of(n);
      const int r = in.ConsumeBool() ? v.vfs_read(fd, buf.data(), n) : v.vfs_write(fd, buf.data(), n);
      if (r > 0 && size_t(r) > n) std::abort();
      break;
    }
    case 4:
      (void)v.vfs_lseek(fd, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegralInRange<int32_t>(0, 2));
      break;
    case 5:
      (void)v.vfs_tell(fd);
      break;
    case 6:
      (void)v.vfs_size(fd);
      break;
    case 7:
      (void)v.vfs_ftruncate(fd, in.ConsumeIntegral<uint32_t>());
      break;
    case 8: {
      // The fixed forms: 4 or 16 bytes.
      static constexpr int32_t kFixed[] = {qvgate::kIoctlQuery7, qvgate::kIoctlQuery8, qvgate::kIoctlInOut,
                                           qvgate::kIoctlFpUuid};
      const int32_t cmd = kFixed[in.ConsumeIntegralInRange<size_t>(0, 3)];
      std::vector<uint8_t> arg(cmd == qvgate::kIoctlFpUuid ? 16 : 4);
      (void)v.vfs_ioctl(fd, cmd, arg.data());
      break;
    }
    case 9: {
      const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, cap + 8);
      std::vector<uint8_t> data = bytes_of(n);
      vanu_vfs_ioctl_buf rec{n, data.data()};
      (void)v.vfs_ioctl(fd, 0x1234, &rec);
      break;
    }
    case 10:
      (void)v.vfs_rename(path.c_str(), other.c_str());
      break;
    case 11:
      (void)v.vfs_copy(path.c_str(), other.c_str());
      break;
    case 12:
      (void)v.vfs_unlink(path.c_str());
      break;
    case 13:
      (void)v.vfs_mkdir(path.c_str(), 0700);
      break;
    case 14:
      (void)v.vfs_rmdir(path.c_str());
      break;
    case 15:
      (void)v.vfs_opendir(path.c_str());
      break;
    case 16: {
      const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, int32_t(cap / qvgate::kDirRecord) + 3);
      std::vector<uint8_t> records = bytes_of(size_t(std::max(count, 0)) * qvgate::kDirRecord);
      const int r = v.vfs_readdir(in.ConsumeIntegral<int64_t>(), count, records.data());
      if (r > 0 && r > count) std::abort();
      break;
    }
    case 17:
      (void)v.vfs_closedir(in.ConsumeIntegral<int64_t>());
      break;
    case 18:
      (void)v.vfs_setprop(path.c_str(), other.c_str());
      break;
    case 19: {
      std::vector<char> value(qvgate::kPropValueMax);
      const int r = v.vfs_getprop(path.c_str(), value.data());
      if (r > qvgate::kPropValueMax) std::abort();
      break;
    }
    case 20:
      (void)(in.ConsumeBool() ? v.rpmb_open() : v.rpmb_close(fd));
      break;
    case 21: {
      const uint32_t req_len = in.ConsumeIntegralInRange<uint32_t>(0, cap + 8);
      const uint32_t resp_len = in.ConsumeIntegralInRange<uint32_t>(0, cap + 8);
      std::vector<uint8_t> req = bytes_of(req_len), resp = bytes_of(resp_len);
      (void)v.rpmb_command(fd, req.data(), req_len, resp.data(), resp_len);
      break;
    }
  }
}

}  // namespace

// ---- the platform as libqVgate meets it -------------------------------------

extern "C" {

l4_utcb_t *l4_utcb() noexcept {
  return &g_utcb;
}
l4re_env_t *l4re_env() noexcept {
  return nullptr;
}
l4_cap_idx_t l4re_env_get_cap(const char *name) noexcept {
  return std::strcmp(name, "qvgate_vfs") == 0 ? kGate : L4_INVALID_CAP;
}
l4_cap_idx_t l4re_util_cap_alloc(void) noexcept {
  return kSemaphore;
}
void l4re_util_cap_free(l4_cap_idx_t) noexcept {}
void l4re_util_cap_free_um(l4_cap_idx_t) noexcept {}

l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept {
  if (dest != kSemaphore) std::abort();  // only the semaphore's up is a send
  return l4_msgtag(0, 0, 0, 0);
}

l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t, l4_timeout_t) noexcept {
  FuzzedDataProvider &in = *g_in;
  if (dest == kSemaphore)
    return l4_msgtag(in.remaining_bytes() > 0 && in.ConsumeIntegral<uint8_t>() == 0xff ? -1 : 0, 0, 0, 0);
  if (dest != kGate) std::abort();
  if (u->mrs.mr[0] == qvgate::vfs::Op_query_buffer) {
    u->mrs.mr[0] = kPhys;
    u->mrs.mr[1] = g_ree->size();
    u->mrs.mr[2] = L4_ITEM_MAP | 1;  // the semaphore landed in the window
    u->mrs.mr[3] = 0;
    return l4_msgtag(0, 2, 1, 0);
  }
  agent_answers();
  // Mostly a plain answer; now and then a refusal or more words than fit.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return l4_msgtag(-22, 0, 0, 0);
    case 1:
      return l4_msgtag(0, L4_UTCB_GENERIC_DATA_SIZE, 1, 0);
    default:
      return l4_msgtag(0, 0, 0, 0);
  }
}

int qv_pf_mm_map(uint64_t, uint32_t, uint32_t, uint64_t *) {
  std::abort();  // the task's own instance is never used here
}

}  // extern "C"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  (void)qv_pf_log_set_level(QV_LOG_ERROR + 1);  // refusals are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  g_in = &in;
  std::vector<uint8_t> ree(in.ConsumeIntegralInRange<size_t>(qvgate::kHeaderArea + 1, 3 * 0x1000));
  g_ree = &ree;
  {
    Vfs_interface v(&map_ree);
    if (v.initialize(0) != 0) std::abort();
    if (v.data_capacity() != ree.size() - qvgate::kHeaderArea) std::abort();
    for (unsigned i = 0; i < 16 && in.remaining_bytes() > 0; ++i)
      one_call(v);
  }
  g_ree = nullptr;
  g_in = nullptr;
  return 0;
}
