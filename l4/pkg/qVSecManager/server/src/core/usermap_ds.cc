/*
 * Serves two IPC objects: a handler that gives out the dataspace's capability, and the dataspace,
 * which maps single pages of the I/O arena on request. A client first gets the capability from the
 * handler, then sends it map requests whose offsets are addresses in this process.
 */
#include "usermap_ds.h"

#include <cstddef>
#include <cstring>

#include <l4/re/protocols.h>
#include <l4/sys/types.h>

#include "../util/io_arena.h"

namespace secmgr {

namespace {

constexpr l4_addr_t kPage = 0x1000;

// A map request of the dataspace protocol, as received (missing words 0).
struct Map_request {
  // The layout follows the message words: op at byte 0, offset at 8, hot_spot at 16, flags at 24.
  std::uint32_t op;
  std::uint32_t pad;
  std::uint64_t offset;
  std::uint64_t hot_spot;
  std::uint64_t flags;
};
// This is 16, the first length that holds a complete offset. A request may end there; hot_spot and
// flags then stay 0, which asks for a read-only page.
constexpr unsigned long kMapWithOffset = offsetof(Map_request, hot_spot);

}  // namespace

int Secmgr_usermap_dataspace::dispatch(unsigned long rights, L4::Ipc::Iostream &ios) {
  if (ios.label() != L4RE_PROTO_DATASPACE) return -L4_EBADPROTO;
  Map_request rq{};
  const unsigned long have = ios.bytes_received();
  // The copy is bounded on both sides: a short message leaves the rest zero, and a long one cannot
  // run past rq.
  std::memcpy(&rq, ios.utcb()->mrs.mr, have < sizeof rq ? have : sizeof rq);
  if (rq.op != L4RE_DS_OP_MAP) return -L4_ENOSYS;
  if (have < kMapWithOffset) return -L4_EINVAL;
  return op_map(rights, rq.offset, rq.hot_spot, rq.flags, ios);
}

int Secmgr_usermap_dataspace::op_map(unsigned long rights, std::uint64_t offset, std::uint64_t hot_spot,
                                     std::uint64_t flags, L4::Ipc::Iostream &ios) {
  // Offset 0x12345678 becomes page 0x12345000. The arena check below covers this whole page,
  // because the whole page is what gets mapped.
  const l4_addr_t page = offset & ~(kPage - 1);
  if (!Io_arena::instance().contains(page, kPage)) return -L4_EACCESS;
  const bool write = (flags & L4RE_DS_MAP_WRITE) != 0;
  // Writing needs both the request flag and the W right on the capability used; a read request
  // passes without W.
  if (write && !(rights & L4_CAP_FPAGE_W)) return -L4_EACCESS;
  // The 12 is the page size as a power of two, 4096 bytes, and so matches kPage.
  ios << L4::Ipc::Snd_fpage::mem(page, 12, write ? L4_FPAGE_RW : L4_FPAGE_RO, hot_spot & ~(kPage - 1),
                                 L4::Ipc::Snd_fpage::Map, L4_FPAGE_CACHEABLE);
  return 0;
}

// The label is not examined and the protocol has no rights.
int Secmgr_service_handler::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;  // an empty message is op 0
  (void)ios.get(op);
  if (op != 0) return -L4_ENOSYS;
  // obj_cap() needs a registered dataspace; the service thread registers it before entering its
  // server loop, so no request arrives earlier.
  ios << L4::Ipc::Snd_fpage::obj(ds_.obj_cap(), L4_CAP_FPAGE_RWS, 0);
  return 0;
}

}  // namespace secmgr
