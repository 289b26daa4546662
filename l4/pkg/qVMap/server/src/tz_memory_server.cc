#include "tz_memory_server.h"

#include <qv_memory_map_request.h>

#include "log.h"

namespace qvmap {

char const *served_name_text(Served_name n) {
  return n == Served_name::map ? "qvmap_map" : "qvmap_map_ns";
}

TZ_memory_server::~TZ_memory_server() {
  for (auto const &a : areas_)
    (void)space_.free(a.first);
}

int TZ_memory_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  // A request shorter than the four fields is operation 0 with every field 0.
  Memory_map_request rq{};
  if (ios.bytes_received() >= sizeof rq) ios >> rq.op >> rq.addr >> rq.flags >> rq.order;
  switch (rq.op) {
    case kOpMap:
      return op_map(ios, rq.addr, rq.flags, rq.order);
    case kOpFree:
      return op_free(rq.addr);
    default:
      return -L4_ENOSYS;
  }
}

int TZ_memory_server::op_map(L4::Ipc::Iostream &ios, uint64_t phys, uint64_t flags, uint64_t order) {
  // Tested on the full 64-bit value, before it is narrowed and used as a shift count.
  if (order > kMaxOrder) {
    QVMAP_ERR("order %llu out of range\n", static_cast<unsigned long long>(order));
    return -L4_EINVAL;
  }
  const bool non_secure = (flags & kFlagNonSecure) != 0;
  const bool cached = (flags & kFlagUncached) == 0;
  const unsigned rights = unsigned(flags & kFlagRightsMask);
  if (name_ == Served_name::map_ns && !non_secure) {
    QVMAP_ERR("secure memory refused on %s\n", served_name_text(name_));
    return -L4_EACCESS;
  }
  const unsigned o = unsigned(order);
  const uint64_t size = uint64_t(1) << o;

  l4_addr_t area = 0;
  if (long r = space_.reserve(o, &area); r < 0) {
    QVMAP_ERR("reserve area failed! err=%d\n\n", int(r));
    return -L4_ENOSYS;
  }
  int r = sigma0_map_phys(sigma0_, phys, area, size, cached, non_secure);
  // Runs only once every page has arrived; a failure of either step reaches the caller as the same
  // -L4_EACCESS.
  if (r == 0) r = sigma0_check_phys(sigma0_, phys, size);
  if (r < 0) {
    QVMAP_ERR("map memory failed! err=%d\n\n", r);
    // Some pages may have arrived, or all of them when only the check failed, so they are revoked
    // before the address range is freed for reuse.
    space_.unmap(area, o < kMinOrder ? kMinOrder : o);
    (void)space_.free(area);
    return -L4_EACCESS;
  }
  // Entered only on success, as the failure path has already freed its area and op_free must not
  // free it again.
  areas_[area] = o;
  ios << uint64_t(area) << L4::Ipc::Snd_fpage::raw(kGrantItemControl, l4_fpage(area, o, rights));
  return 0;
}

int TZ_memory_server::op_free(uint64_t area) {
  // Only areas this object handed out are freed; any other address is
  // answered 0 all the same.
  auto it = areas_.find(area);
  if (it != areas_.end()) {
    (void)space_.free(it->first);
    // Removing the entry makes a repeated free of this address do nothing.
    areas_.erase(it);
  }
  return 0;
}

}  // namespace qvmap
