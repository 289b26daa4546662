// Windows onto client memory through the TA's user-map dataspace.
//
// The window is an area reserved in this task's region map; each of its
// pages is obtained by one map request to the dataspace, with a bounded
// wait, and lands in the area through the request's receive window. Tear
// down: revoke the pages, free the area.
//
// A TA that ends while one of its windows is open takes its pages with it:
// the kernel revokes them from this task too. An access to such a page is
// answered by a fault handler that puts a private zero page in its place
// and marks the window lost, so the operation runs to its end on memory of
// no consequence (the TA is gone) instead of ending the server; the
// protocol then answers -1.
#include "user_buffer.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>

#include <l4/re/protocols.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/kip.h>
#include <l4/re/env>
#include <l4/re/rm>

#include "log.h"

namespace sst {

namespace {

constexpr std::uint64_t kPage = 0x1000;
// How long the TA's service thread may take for one answer, and for all the
// pages of one window together (a base and a little per page, so that a TA
// answering just in time for every page cannot hold the server for long).
// A TA that does not answer in time fails only its own request.
constexpr std::uint64_t kServiceWaitUs = 2'000'000;
constexpr std::uint64_t kPerPageUs = 100;

l4_timeout_t bound(std::uint64_t us = kServiceWaitUs) {
  if (us > kServiceWaitUs) us = kServiceWaitUs;
  if (us == 0) us = 1;
  return l4_timeout(l4_timeout_rel_us(us), l4_timeout_rel_us(us));
}

// Time left until `deadline` on the kernel's clock (which the IPC
// time-outs also follow), 0 when it has passed.
std::uint64_t left(std::uint64_t deadline) {
  std::uint64_t const now = l4_kip_clock();
  return now < deadline ? deadline - now : 0;
}

// The TA's user-map dataspace into the client's usermap slot: 0 or the error.
long get_usermap_ds(sst_storage_client &c) {
  if (!c.usermap_slot.is_valid()) return -L4_ENOMEM;
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << std::uint32_t(0);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(c.usermap_slot));
  long const r = l4_error_u(ios.call(c.ta_service, 0, bound()), u);
  if (r != 0) return r;
  L4::Ipc::Snd_fpage got;
  if (!ios.get_item(got) || !got.cap_received()) return -L4_EFAULT;
  return 0;
}

void revoke(l4_addr_t start, std::uint64_t pages) {
  for (std::uint64_t i = 0; i < pages; ++i)
    (void)l4_task_unmap(L4_BASE_TASK_CAP, l4_fpage(start + i * kPage, 12, L4_FPAGE_RWX), L4_FP_ALL_SPACES);
}

// One page of the TA at `ta_page` into this task's `local` page.
long map_page(L4::Cap<void> ds, std::uint64_t ta_page, l4_addr_t local, bool write, std::uint64_t wait_us) {
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << std::uint32_t(L4RE_DS_OP_MAP) << std::uint64_t(ta_page) << std::uint64_t(local)
      << std::uint64_t(write ? std::uint64_t{L4RE_DS_MAP_WRITE} : 0);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::mem(local, 12, write ? L4_FPAGE_RW : L4_FPAGE_RO));
  long const r = l4_error_u(ios.call(ds, L4RE_PROTO_DATASPACE, bound(wait_us)), u);
  if (r != 0) return r < 0 ? r : -L4_EINVAL;
  L4::Ipc::Snd_fpage got;
  if (!ios.get_item(got) || !got.cap_received()) return -L4_EFAULT;
  l4_fpage_t const fp = got.fpage();
  if (l4_fpage_page(fp) != local || l4_fpage_order(fp) != 12) return -L4_EFAULT;
  if (write && !(l4_fpage_rights(fp) & L4_FPAGE_W)) return -L4_EACCESS;
  return 0;
}

// The windows open now, for the fault handler (written by the thread that
// serves the client gates, read by the handler on any thread).
struct Live_window {
  std::atomic<l4_addr_t> start{0};
  std::atomic<unsigned long> size{0};
  std::atomic<bool> lost{false};
};
constexpr unsigned kMaxLive = 16;
Live_window g_live[kMaxLive];
struct sigaction g_old_segv {};
struct sigaction g_old_bus {};
std::once_flag g_handler_once;

void pass_on(int sig, siginfo_t *si, void *uc) {
  struct sigaction const &old = sig == SIGBUS ? g_old_bus : g_old_segv;
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, si, uc);
    return;
  }
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);  // the access faults again and ends the task as it would have
}

void on_fault(int sig, siginfo_t *si, void *uc) {
  auto const a = reinterpret_cast<l4_addr_t>(si->si_addr);
  for (Live_window &w : g_live) {
    l4_addr_t const s = w.start.load(std::memory_order_acquire);
    if (s == 0 || a < s || a - s >= w.size.load(std::memory_order_acquire)) continue;
    void *page = reinterpret_cast<void *>(a & ~(kPage - 1));
    if (mmap(page, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != page)
      break;
    w.lost.store(true, std::memory_order_release);
    return;
  }
  pass_on(sig, si, uc);
}

void install_handler() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  (void)sigaction(SIGSEGV, &sa, &g_old_segv);
  (void)sigaction(SIGBUS, &sa, &g_old_bus);
}

Live_window *track(l4_addr_t start, unsigned long size) {
  std::call_once(g_handler_once, install_handler);
  for (Live_window &w : g_live) {
    if (w.start.load(std::memory_order_relaxed) != 0) continue;
    w.lost.store(false, std::memory_order_relaxed);
    w.size.store(size, std::memory_order_release);
    w.start.store(start, std::memory_order_release);
    return &w;
  }
  return nullptr;
}

// Forgets the window; true when it was lost.
bool untrack(l4_addr_t start) {
  for (Live_window &w : g_live) {
    if (w.start.load(std::memory_order_acquire) != start) continue;
    bool const lost = w.lost.load(std::memory_order_acquire);
    w.start.store(0, std::memory_order_release);
    w.size.store(0, std::memory_order_release);
    return lost;
  }
  return false;
}

}  // namespace

int map_user_buffer(sst_storage_client &c, void **out, std::uint64_t addr, std::uint64_t len,
                    std::uint32_t flags) noexcept {
  *out = nullptr;
  if (flags == 0) flags = kMapDefault;
  bool const write = (flags & kMapWrite) != 0;
  if (!c.ta_service.is_valid()) {
    SST_ERR("client", " failed ! invalid ta service cap\n");
    return -1;
  }
  std::uint64_t last = 0;
  if (len == 0 || __builtin_add_overflow(addr, len - 1, &last)) {
    SST_ERR("client", " failed ! attach, returned %d\n", int(-L4_EINVAL));
    return -1;
  }
  if (long r = get_usermap_ds(c); r != 0) {
    SST_ERR("client", " failed ! get_usermap_ds, returned %d\n", int(r));
    return -1;
  }
  std::uint64_t const first = addr & ~(kPage - 1);
  std::uint64_t const pages = (last >> 12) - (first >> 12) + 1;
  L4::Cap<L4Re::Rm> rm = L4Re::Env::env()->rm();
  l4_addr_t start = 0;
  if (long r = rm->reserve_area(&start, pages * kPage, L4Re::Rm::F::Search_addr, 12); r < 0) {
    SST_ERR("client", " failed ! attach, returned %d\n", int(r));
    return -1;
  }
  if (!track(start, pages * kPage)) {
    (void)rm->free_area(start);
    SST_ERR("client", " failed ! attach, returned %d\n", int(-L4_ENOMEM));
    return -1;
  }
  std::uint64_t const deadline = l4_kip_clock() + kServiceWaitUs + pages * kPerPageUs;
  for (std::uint64_t i = 0; i < pages; ++i) {
    std::uint64_t const wait = left(deadline);
    long r = wait ? map_page(c.usermap_slot, first + i * kPage, start + i * kPage, write, wait)
                  : -(long(L4_EIPC_LO) + long(L4_IPC_RETIMEOUT));
    if (r != 0) {
      revoke(start, i + 1);
      (void)untrack(start);
      (void)rm->free_area(start);
      SST_ERR("client", " failed ! attach, returned %d\n", int(r));
      return -1;
    }
  }
  c.windows[start] = pages * kPage;
  *out = reinterpret_cast<void *>(start + (addr & (kPage - 1)));
  return 0;
}

int unmap_user_buffer(sst_storage_client &c, void *addr) noexcept {
  l4_addr_t const a = reinterpret_cast<l4_addr_t>(addr);
  auto it = c.windows.upper_bound(a);
  if (it == c.windows.begin() || a - std::prev(it)->first >= std::prev(it)->second) {
    SST_ERR("client", " failed ! detach, returned %d\n", int(-L4_ENOENT));
    return -1;
  }
  --it;
  revoke(it->first, it->second / kPage);
  if (untrack(it->first)) {
    // The TA's pages went while the window was open: the private pages put
    // in their place go, the range stays reserved.
    ++c.lost_windows;
    (void)mmap(reinterpret_cast<void *>(it->first), it->second, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  }
  long const r = L4Re::Env::env()->rm()->free_area(it->first);
  c.windows.erase(it);
  if (r < 0) {
    SST_ERR("client", " failed ! detach, returned %d\n", int(r));
    return -1;
  }
  return 0;
}

void unmap_all_user_buffers(sst_storage_client &c) noexcept {
  while (!c.windows.empty())
    (void)unmap_user_buffer(c, reinterpret_cast<void *>(c.windows.begin()->first));
}

}  // namespace sst
