// Memory items from private pages: before a message with memory send items
// leaves, the pages they name are moved into RAM in place (the kernel
// copies each page into RAM and this task maps it over the same address),
// so that the kernel accepts them and sender and receiver share the live
// pages. See <l4/sys/host_mem.h>.
//
// The IPC calls that send reach this through the linker's symbol wrapping
// (host_rm's link options); the runtime's send path can call
// host_rm_prepare_send itself instead. No allocation, no locks: usable
// wherever IPC is.
#include <cstring>

#include <host_rm/local_rm.h>
#include <host_runtime/page_move.h>
#include <l4/sys/host_mem.h>
#include <l4/sys/ipc.h>

extern "C" {

void host_rm_prepare_send(l4_utcb_t *u, l4_msgtag_t tag) noexcept {
  const unsigned w = tag.words(), n = tag.items();
  if (n == 0 || !u || uint64_t(w) + 2ull * n > L4_UTCB_GENERIC_DATA_SIZE) return;
  bool any = false;
  for (unsigned i = 0; i < n && !any; ++i) {
    l4_fpage_t fp{u->mrs.mr[w + 2 * i + 1]};
    any = l4_fpage_type(fp) == L4_FPAGE_MEMORY && l4_fpage_rights(fp) != 0;
  }
  if (!any) return;
  // The moves are calls of their own: keep the message.
  l4_msg_regs_t saved;
  std::memcpy(&saved, &u->mrs, sizeof saved);
  const l4_umword_t saved_error = u->trs.error;
  // Threads of this task that wait for IPC may be the ones whose pages move
  // (a stack handed out): they wait blocked in the kernel meanwhile.
  host_runtime_hold_waits();
  for (unsigned i = 0; i < n; ++i) {
    l4_fpage_t fp{saved.mr[w + 2 * i + 1]};
    if (l4_fpage_type(fp) != L4_FPAGE_MEMORY || l4_fpage_rights(fp) == 0) continue;
    unsigned o = l4_fpage_order(fp);
    if (o < 12 || o > 30) continue;  // the kernel refuses such items anyway
    uint64_t size = uint64_t{1} << o;
    uint64_t page = l4_fpage_page(fp) & ~(size - 1);
    for (uint64_t done = 0; done < size;) {
      uint64_t pages = (size - done) / 4096;
      if (pages > L4HOST_RAM_BACK_MAX) pages = L4HOST_RAM_BACK_MAX;
      // A failure leaves the item to the kernel's refusal.
      if (l4host_ram_back_u(page + done, pages, u) < 0) break;
      done += pages * 4096;
    }
  }
  host_runtime_release_waits();
  std::memcpy(&u->mrs, &saved, sizeof saved);
  u->trs.error = saved_error;
}

l4_msgtag_t __real_l4_ipc_call(l4_cap_idx_t, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept;
l4_msgtag_t __real_l4_ipc_send(l4_cap_idx_t, l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept;
l4_msgtag_t __real_l4_ipc_reply_and_wait(l4_utcb_t *, l4_msgtag_t, l4_umword_t *, l4_timeout_t) noexcept;
l4_msgtag_t __real_l4_ipc_reply(l4_utcb_t *, l4_msgtag_t, l4_timeout_t) noexcept;

l4_msgtag_t __wrap_l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  host_rm_prepare_send(u, tag);
  return __real_l4_ipc_call(dest, u, tag, to);
}
l4_msgtag_t __wrap_l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  host_rm_prepare_send(u, tag);
  return __real_l4_ipc_send(dest, u, tag, to);
}
l4_msgtag_t __wrap_l4_ipc_reply_and_wait(l4_utcb_t *u, l4_msgtag_t tag, l4_umword_t *label,
                                         l4_timeout_t to) noexcept {
  host_rm_prepare_send(u, tag);
  return __real_l4_ipc_reply_and_wait(u, tag, label, to);
}
l4_msgtag_t __wrap_l4_ipc_reply(l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to) noexcept {
  host_rm_prepare_send(u, tag);
  return __real_l4_ipc_reply(u, tag, to);
}

}  // extern "C"
