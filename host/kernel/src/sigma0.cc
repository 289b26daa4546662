// sigma0: physical memory for the one who holds it (label -6).
//
//   mr[0] code, mr[1] flexpage of physical memory (address | order << 6 |
//   memory type | rights), a call with a memory receive window.
//   -128 / -144 / -176 / -192  map the pages cached / uncached, secure /
//       non-secure into the window (placement as for memory items, with the
//       physical address as send base). Reply label 0 with one item (what
//       landed) or, when the range is not modelled memory or the
//       address-space controller refuses it, with no item.
//   -32 check: one item (nothing lands) when the range is modelled memory,
//       none otherwise.
// Other codes answer -38. Injected failures answer the next requests with
// an IPC error instead.
#include <sys/mman.h>

#include <l4/sys/types.h>

#include "kernel_impl.h"

namespace host::kernel {

namespace {

constexpr long kCodeCheck = -32;
constexpr long kCodeCached = -128;
constexpr long kCodeUncached = -144;
constexpr long kCodeNsCached = -176;
constexpr long kCodeNsUncached = -192;
constexpr uint64_t kPage = 4096;

}  // namespace

void Kernel::Impl::op_sigma0(Thread *t) {
  const uint32_t flags = t->req->flags;
  if (!(flags & host_wire::ipc_recv) || (flags & host_wire::ipc_open_wait)) return answer(t, -L4_EINVAL, 0);
  if (sigma0_fail_left_ > 0) {
    --sigma0_fail_left_;
    fail(t, sigma0_fail_code_);
    return;
  }
  const unsigned words = t->req->tag.words();
  const long code = words > 0 ? long(t->msg[0]) : 0;
  const l4_fpage_t fp{words > 1 ? t->msg[1] : 0};
  uint64_t *w = reply_words(t);
  auto no_item = [&] { answer(t, 0, 0); };
  if (code != kCodeCheck && code != kCodeCached && code != kCodeUncached && code != kCodeNsCached &&
      code != kCodeNsUncached)
    return answer(t, -L4_ENOSYS, 0);
  if (l4_fpage_type(fp) != L4_FPAGE_MEMORY) return answer(t, -L4_EINVAL, 0);
  const unsigned o = l4_fpage_order(fp);
  if (o < 12 || o > 30) return no_item();
  const uint64_t size = uint64_t{1} << o;
  const uint64_t phys = l4_fpage_page(fp);
  if (phys & (size - 1)) return no_item();
  const bool ns = code == kCodeNsCached || code == kCodeNsUncached;
  uint64_t ram = 0;
  if (!mem_hooks_.phys_to_ram || mem_hooks_.phys_to_ram(phys, size, ns, &ram) != 0) {
    ktrace(t, "sigma0: range refused", phys, 0);
    return no_item();
  }
  if (code == kCodeCheck) {
    w[0] = L4_ITEM_MAP;
    w[1] = l4_fpage(phys, o, 0).raw;
    return reply(t, 0, 0, 0, 1);
  }

  // The first memory receive window of the caller.
  l4_fpage_t win = l4_fpage_invalid();
  for (unsigned i = 0; i < t->n_br; ++i) {
    uint64_t v = t->br[i];
    if (v == 0) break;
    if ((v & L4_RCV_ITEM_SINGLE_CAP) == L4_RCV_ITEM_SINGLE_CAP) continue;
    if ((v & L4_ITEM_MAP) && i + 1 < t->n_br) {
      win = l4_fpage_t{t->br[i + 1]};
      break;
    }
    break;
  }
  const unsigned ro = l4_fpage_order(win);
  if (l4_fpage_type(win) != L4_FPAGE_MEMORY || ro < 12 || ro > 47) return no_item();
  const uint64_t R = uint64_t{1} << ro;
  const uint64_t r = l4_fpage_page(win);
  if (r & (R - 1)) return no_item();
  const unsigned rights = l4_fpage_rights(fp) & l4_fpage_rights(win) & L4_FPAGE_RWX;
  if (!rights) return no_item();
  uint64_t src = phys, dst, len;
  if (size <= R) {
    dst = r + ((phys & (R - 1)) & ~(size - 1));
    len = size;
  } else {
    src = phys + (((r - phys) & (size - 1)) & ~(R - 1));
    dst = r;
    len = R;
  }
  const uint64_t ram0 = ram + (src - phys);
  Task *task = t->task;
  if (task->pending_maps.size() + 1 > map_room(sizeof(host_wire::Sys_reply) + 16)) return no_item();
  const uint8_t attrs =
      uint8_t((code == kCodeUncached || code == kCodeNsUncached ? L4_FPAGE_UNCACHEABLE : L4_FPAGE_CACHEABLE) |
              (ns ? unsigned(L4_FPAGE_NONSECURE) : 0u));
  for (uint64_t k = 0; k < len / kPage; ++k) {
    Page root;
    root.ram = ram0 + k * kPage;
    add_page(task, dst + k * kPage, root, rights, attrs, true);
    uint32_t prot = ((rights & L4_FPAGE_R) ? PROT_READ : 0) | ((rights & L4_FPAGE_W) ? PROT_WRITE : 0) |
                    ((rights & L4_FPAGE_X) ? PROT_EXEC : 0);
    queue_map(task, host_wire::Map_insn{dst + k * kPage, root.ram, kPage, prot, uint32_t(attrs & 0x70)});
  }
  unsigned lo = 0;
  while ((uint64_t{1} << lo) < len)
    ++lo;
  w = reply_words(t);
  w[0] = L4_ITEM_MAP | 1;
  w[1] = l4_fpage(dst, lo, rights).raw;
  reply(t, 0, 0, 0, 1);
}

}  // namespace host::kernel
