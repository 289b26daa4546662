// The user-map dataspace of a TA.
#include "usermap_ds.h"

#include <l4/re/protocols.h>
#include <l4/sys/kip.h>
#include <l4/sys/types.h>
#include <zor_request.h>
#include <cstddef>

#include <l4/re/env>
#include <l4/re/rm>

namespace zor {

namespace {

constexpr l4_addr_t kPage = 0x1000;

}  // namespace

int probe_page(l4_addr_t page, bool write) noexcept {
  L4Re::Rm::Flags rights = 0;
  const long r = L4Re::Env::env()->rm()->page_rights(page, &rights);
  if (r == -L4_ENOENT || (r == 0 && !(rights & L4Re::Rm::F::R))) return -L4_EINVAL;
  if (r < 0) return -L4_ENOMEM;  // the region map could not answer
  if (write && !(rights & L4Re::Rm::F::W)) return -L4_EACCESS;
  return 0;
}

namespace {

// A map request of the dataspace protocol.
struct Map_request {
  std::uint32_t op;
  std::uint32_t pad;
  std::uint64_t offset;    // the TA's virtual address
  std::uint64_t hot_spot;  // where in the receiver's window (absent: 0)
  std::uint64_t flags;     // L4RE_DS_MAP_WRITE asks for write (absent: read)
};
constexpr unsigned long kMapWithOffset = offsetof(Map_request, hot_spot);

}  // namespace

int Usermap_dataspace::dispatch(unsigned long rights, L4::Ipc::Iostream &ios) {
  if (ios.label() != L4RE_PROTO_DATASPACE) return -L4_EBADPROTO;
  Map_request rq;
  unsigned long const have = read_request(ios, rq);  // an empty message is opcode 0
  if (rq.op != L4RE_DS_OP_MAP) return -L4_ENOSYS;
  if (have < kMapWithOffset) return -L4_EINVAL;  // no offset word
  return op_map(rights, rq.offset, rq.hot_spot, rq.flags, ios);
}

int Usermap_dataspace::op_map(Rights rights, std::uint64_t offset, std::uint64_t hot_spot,
                              std::uint64_t flags, L4::Ipc::Iostream &ios) {
  l4_addr_t const page = offset & ~(kPage - 1);
  if (page == 0) return -L4_EINVAL;
  if (page + kPage > excl_lo_ && page < excl_hi_) return -L4_EINVAL;
  // The kernel info page is the kernel's, kept current by it: a copy
  // handed out (and moved into RAM) would freeze it for the TA.
  if (page == (reinterpret_cast<l4_addr_t>(l4_kip()) & ~(kPage - 1))) return -L4_EINVAL;
  bool const write = (flags & L4RE_DS_MAP_WRITE) != 0;
  if (write && !(rights & L4_CAP_FPAGE_W)) return -L4_EACCESS;
  if (int r = probe_page(page, write); r != 0) return r;

  ios << L4::Ipc::Snd_fpage::mem(page, 12, write ? L4_FPAGE_RW : L4_FPAGE_RO, hot_spot & ~(kPage - 1),
                                 L4::Ipc::Snd_fpage::Map, L4_FPAGE_CACHEABLE);
  return 0;
}

}  // namespace zor
