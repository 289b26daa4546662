#include "sigma0_phys.h"

#include <l4/sys/ipc.h>

namespace qvmap {

namespace {

constexpr uint64_t bit(unsigned order) {
  return uint64_t(1) << order;
}
constexpr bool multiple(uint64_t v, unsigned order) {
  return (v & (bit(order) - 1)) == 0;
}

// A page flexpage with rights read, write and execute.
constexpr l4_fpage_t rwx_page(uint64_t addr, unsigned order) {
  return l4_fpage(addr, order, L4_FPAGE_RWX);
}

// Error codes 6 and 14 (bit 3 cleared: 6) mean the request did not reach
// sigma0 and may be sent again.
constexpr bool retryable(l4_umword_t code) {
  return (code & ~l4_umword_t(8)) == L4_IPC_SECANCELED;
}

// One request with the retry rule: 0, -2 IPC failure, -3 no item.
int ask(Sigma0_port &s0, l4_mword_t code, l4_fpage_t page, l4_fpage_t window) {
  // The limit is tested after a request has failed, so one request is sent at most 17 times: the
  // first try and 16 repeats.
  for (unsigned attempt = 0;; ++attempt) {
    Sigma0_answer a = s0.request(code, page, window);
    if (a.ipc_error == 0) return a.items ? 0 : -3;
    if (!retryable(a.ipc_error) || attempt >= kSigma0Retries) return -2;
  }
}

}  // namespace

Sigma0_answer Sigma0_ipc_port::request(l4_mword_t code, l4_fpage_t page, l4_fpage_t window) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = l4_umword_t(code);
  u->mrs.mr[1] = page.raw;
  u->brs.bdr = 0;
  if (window.raw) {
    u->brs.br[0] = L4_ITEM_MAP;
    u->brs.br[1] = window.raw;
    u->brs.br[2] = 0;
  } else {
    u->brs.br[0] = 0;
  }
  l4_msgtag_t t = l4_ipc_call(sigma0_, u, l4_msgtag(L4_PROTO_SIGMA0, 2, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;  // no later message may land in the window
  Sigma0_answer a;
  a.ipc_error = l4_ipc_error(t, u);
  // The tag of a failed IPC describes no reply, so its item count is not read.
  a.items = a.ipc_error ? 0 : t.items();
  return a;
}

unsigned sigma0_page_order(uint64_t phys, uint64_t area, uint64_t size) {
  if (multiple(phys, kSuperPageOrder) && multiple(area, kSuperPageOrder) && multiple(size, kSuperPageOrder))
    return kSuperPageOrder;
  return kPageOrder;
}

unsigned sigma0_check_order(uint64_t phys, uint64_t remaining) {
  // With 0x300000 bytes at 0x80000000 the order is 20, since 3 MiB is no multiple of 2 MiB; the
  // range is then asked about in three chunks of 1 MiB.
  for (unsigned o = 30; o > 12; --o)
    if (remaining >= bit(o) && multiple(remaining, o) && multiple(phys, o)) return o;
  return 12;
}

int sigma0_map_phys(Sigma0_port &s0, uint64_t phys, uint64_t area, uint64_t size, bool cached,
                    bool non_secure) {
  const unsigned order = sigma0_page_order(phys, area, size);
  if (!multiple(phys, order) || !multiple(area, order) || !multiple(size, order)) return -1;
  if (phys + size < phys || area + size < area) return -1;
  const l4_mword_t code = sigma0_map_code(cached, non_secure);
  for (uint64_t off = 0; off < size; off += bit(order)) {
    int r = ask(s0, code, rwx_page(phys + off, order), rwx_page(area + off, order));
    if (r < 0) return r;
  }
  return 0;
}

int sigma0_check_phys(Sigma0_port &s0, uint64_t phys, uint64_t size) {
  while (size) {
    const unsigned o = sigma0_check_order(phys, size);
    int r = ask(s0, kSigma0CheckRange, rwx_page(phys & ~uint64_t(0xfff), o), l4_fpage_invalid());
    if (r < 0) return r;
    // Subtracting a whole chunk here would wrap the unsigned size and keep the loop running.
    if (size < bit(o)) break;  // a last piece below one page
    phys += bit(o);
    size -= bit(o);
  }
  return 0;
}

}  // namespace qvmap
