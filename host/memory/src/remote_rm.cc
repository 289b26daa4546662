// Region maps recorded for new tasks.
#include <l4/re/protocols.h>

#include "memory_impl.h"
#include "objects.h"

namespace host::memory {

namespace {

// Where a recorded map searches for free ranges (a task's user half, above
// the low megabytes and below the top).
constexpr uint64_t kSearchLo = 0x10000000;
constexpr uint64_t kSearchHi = 0x7f0000000000;
constexpr uint64_t kPage = 4096;

// Rounds up to pages, 0x1001 to 0x2000, and refuses zero and sizes whose rounding would wrap.
bool round_size(uint64_t size, uint64_t *out) {
  if (size == 0 || size > ~uint64_t{0} - (kPage - 1)) return false;
  *out = (size + kPage - 1) & ~(kPage - 1);
  return true;
}

}  // namespace

Remote_rm::Remote_rm(Server &s) : Object(s, Kind::region_map), list_(kSearchLo, kSearchHi) {}

void Remote_rm::release() {
  // Takes the first region until none is left. The slot is copied out before the removal because
  // it is needed afterwards.
  while (const host::rm::Region *r = list_.region_at(0)) {
    l4_cap_idx_t ds = r->ds;
    (void)list_.remove_region(r->start);
    srv_.drop(ds);
  }
}

l4_msgtag_t Remote_rm::dispatch(l4_msgtag_t tag, unsigned /*rights*/, l4_utcb_t *utcb) {
  l4_msgtag_t r;
  if (!L4::Ipc::check_request(tag, utcb, L4RE_PROTO_RM, "L4Re::Rm", &r)) return r;
  L4::Ipc::Iostream ios(utcb, tag);
  uint32_t op = 0;
  ios >> op;
  long res;
  switch (op) {
    case L4RE_RM_OP_ATTACH:
      res = op_attach(ios);
      break;
    case L4RE_RM_OP_DETACH:
      res = op_detach(ios);
      break;
    case L4RE_RM_OP_RESERVE_AREA:
      res = op_reserve(ios);
      break;
    case L4RE_RM_OP_FREE_AREA:
      res = op_free_area(ios);
      break;
    case L4RE_RM_OP_FIND:
      res = op_find(ios);
      break;
    case L4RE_RM_OP_REGION:
      res = op_region(ios);
      break;
    case L4RE_RM_OP_AREA:
      res = op_area(ios);
      break;
    default:
      res = -L4_ENOSYS;
      break;
  }
  return ios.reply_tag(res);
}

// Records a region for the dataspace capability sent along. The early returns leave that
// capability in the receive slot, where Server::after_reply drops it, so they need no cleanup.
long Remote_rm::op_attach(L4::Ipc::Iostream &ios) {
  uint64_t start = 0, size = 0, flags = 0, offset = 0, align = 0;
  ios >> start >> size >> flags >> offset >> align;
  uint64_t rsize;
  if (l4_is_invalid_cap(srv_.received())) return -L4_EINVAL;
  // The last test catches an offset so high that the region's end in the dataspace would wrap.
  if (!round_size(size, &rsize) || (offset & (kPage - 1)) || offset + rsize < offset) return -L4_EINVAL;
  if ((flags & L4RE_FLAG_RIGHTS_MASK) == 0 || align >= 48) return -L4_EINVAL;
  // Alignment is a power of two; anything below 12 means a page.
  if (align < 12) align = 12;
  const bool in_area = (flags & L4RE_RM_IN_AREA) != 0;
  uint64_t at = start;
  if (flags & L4RE_RM_SEARCH_ADDR) {
    // The list chooses the address and stores it in at; without the search flag the caller's start
    // is used and must itself be a valid range.
    long e = list_.find_free(rsize, unsigned(align), start, in_area, &at);
    if (e < 0) return e;
  } else if (!host::rm::Region_list::valid_range(at, rsize)) {
    return -L4_EINVAL;
  }
  host::rm::Region reg;
  reg.start = at;
  reg.size = rsize;
  reg.offset = offset;
  reg.flags = flags & L4RE_RM_REGION_FLAGS;
  reg.in_area = in_area;
  // Taken only after the checks, since from here on the slot belongs to the region. An arrived
  // capability was confirmed above, so failure here means that no replacement slot was left.
  reg.ds = srv_.take_received();
  if (l4_is_invalid_cap(reg.ds)) return -L4_ENOMEM;
  long e = list_.add_region(reg);
  if (e < 0) {
    // The refused region never entered the list, so nothing else would give its slot back.
    srv_.drop(reg.ds);
    return e;
  }
  ios << at;
  return 0;
}

// Gives up the kept capability along with the region and reports the range that was removed.
long Remote_rm::op_detach(L4::Ipc::Iostream &ios) {
  uint64_t addr = 0;
  ios >> addr;
  auto r = list_.remove_region(addr);
  if (!r) return -L4_ENOENT;
  srv_.drop(r->ds);
  ios << r->start << r->size;
  return 0;
}

// Reserves address space only: an area holds no capability, so no failure path has a slot to
// return.
long Remote_rm::op_reserve(L4::Ipc::Iostream &ios) {
  uint64_t start = 0, size = 0, flags = 0, align = 0;
  ios >> start >> size >> flags >> align;
  uint64_t rsize;
  if (!round_size(size, &rsize) || align >= 48) return -L4_EINVAL;
  if (align < 12) align = 12;
  uint64_t at = start;
  if (flags & L4RE_RM_SEARCH_ADDR) {
    long e = list_.find_free(rsize, unsigned(align), start, false, &at);
    if (e < 0) return e;
  }
  // A start given without the search flag goes to the list as it is, and the list's answer
  // decides.
  long e = list_.add_area(host::rm::Area{at, rsize, flags & L4RE_RM_REGION_FLAGS});
  if (e < 0) return e;
  ios << at;
  return 0;
}

long Remote_rm::op_free_area(L4::Ipc::Iostream &ios) {
  uint64_t start = 0;
  ios >> start;
  return list_.remove_area(start);
}

// Reports the region's data without its capability; op_region sends that too.
long Remote_rm::op_find(L4::Ipc::Iostream &ios) {
  uint64_t addr = 0, size = 0;
  ios >> addr >> size;
  const host::rm::Region *r = list_.find(addr, size);
  if (!r) return -L4_ENOENT;
  ios << r->start << r->size << r->offset << uint64_t(r->flags);
  return 0;
}

// Looks up by position, so a caller can count up from 0 until -L4_ENOENT.
long Remote_rm::op_region(L4::Ipc::Iostream &ios) {
  uint64_t index = 0;
  ios >> index;
  const host::rm::Region *r = list_.region_at(index);
  if (!r) return -L4_ENOENT;
  ios << r->start << r->size << r->offset << uint64_t(r->flags);
  // The region keeps its slot: this is not Server::grant, and the slot is not queued for dropping
  // after the reply.
  ios << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(r->ds), L4_CAP_FPAGE_RWS);
  return 0;
}

// The same walk by index for reserved areas, with no capability to send.
long Remote_rm::op_area(L4::Ipc::Iostream &ios) {
  uint64_t index = 0;
  ios >> index;
  const host::rm::Area *a = list_.area_at(index);
  if (!a) return -L4_ENOENT;
  ios << a->start << a->size << uint64_t(a->flags);
  return 0;
}

}  // namespace host::memory
