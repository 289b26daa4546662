// dolk_map_user and dolk_unmap_user: a client TA's buffer mapped into the
// driver through the current session's user-map dataspace, whose offsets
// are the client's virtual addresses (its pages come in as the region is
// attached).
#include <dolk_drv.h>

#include <l4/re/env>
#include <l4/re/rm>

#include "driver_session.h"
#include "log.h"
#include "user_range.h"

namespace {
constexpr char kSrc[] = "user_map";
}  // namespace

extern "C" {

int dolk_map_user(void **out, uint64_t client_addr, uint64_t size, uint32_t flag) {
  Driver_session *s = drv::current();
  if (s == nullptr) {
    DRV_ERR(kSrc, "failed to get driver session\n");
    return -1;
  }
  const drv::User_window w = drv::user_window(client_addr, size);
  if (!w.ok || out == nullptr) {
    DRV_ERR(kSrc, "failed(%d) to map user buffer\n", static_cast<int>(-L4_EINVAL));
    return -1;
  }
  const bool rw = flag == 0 || (flag & DOLK_USER_RW) != 0;
  l4_addr_t start = 0;
  const L4Re::Rm::Flags f = L4Re::Rm::F::Search_addr | (rw ? L4Re::Rm::F::RW : L4Re::Rm::F::R);
  const long r =
      L4Re::Env::env()->rm()->attach(&start, w.length, f, L4::Cap<L4Re::Dataspace>(s->usermap), w.page, 12);
  if (r < 0) {
    DRV_ERR(kSrc, "failed(%d) to map user buffer\n", static_cast<int>(r));
    return -1;
  }
  if (!drv::add_region(s, start, w.length)) {
    (void)L4Re::Env::env()->rm()->detach(start, nullptr);
    DRV_ERR(kSrc, "failed(%d) to map user buffer\n", static_cast<int>(-L4_ENOMEM));
    return -1;
  }
  *out = reinterpret_cast<void *>(start + w.offset);
  return 0;
}

int dolk_unmap_user(void *addr) {
  if (drv::current() == nullptr) {
    DRV_ERR(kSrc, "failed to get driver session\n");
    return -1;
  }
  // Only a region that dolk_map_user attached is detached.
  const l4_addr_t start = drv::take_region(reinterpret_cast<l4_addr_t>(addr));
  if (start == 0) {
    DRV_ERR(kSrc, "failed(%d) to unmap user buffer\n", static_cast<int>(-L4_ENOENT));
    return -1;
  }
  if (const long r = L4Re::Env::env()->rm()->detach(start, nullptr); r < 0) {
    DRV_ERR(kSrc, "failed(%d) to unmap user buffer\n", static_cast<int>(r));
    return -1;
  }
  return 0;
}

}  // extern "C"
