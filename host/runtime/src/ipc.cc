// The IPC system calls: one request packet per call, one reply packet back.
// Phases map to Ipc_flags as follows:
//   call            send | recv          dest = callee
//   send            send                 dest = receiver
//   wait            recv | open_wait
//   receive         recv                 dest = the one sender (a closed wait)
//   reply_and_wait  reply | send | recv | open_wait
//   reply           reply | send
//   sleep           recv                 dest = L4_INVALID_CAP (nobody sends)
#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <l4/sys/ipc.h>

#include "connection.h"
#include "diag.h"
#include "maps.h"
#include "packet.h"
#include "process.h"

namespace host_runtime {

using namespace host_wire;

bool apply_reply_maps(const Reply_view &r) noexcept {
  const Process_state &p = process();
  bool ok = true;
  for (unsigned i = 0; i < r.head.n_maps; ++i) {
    Map_insn m = reply_map(r, i);
    const bool unmap = (m.flags & 1) != 0;
    const char *why = nullptr;
    if (!map_insn_valid(m, p.ram_size))
      why = "malformed mapping";
    else if (unmap) {
      // The range stays reserved for this task (an address space keeps its
      // addresses when a mapping goes): a region map that reserved it keeps
      // it, and the C library's own mappings never land in it.
      void *at = reinterpret_cast<void *>(m.vaddr);
      if (mmap(at, m.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != at)
        why = "unmap failed";
    } else if (p.ram_fd < 0) {
      why = "mapping without RAM";
    } else {
      void *want = reinterpret_cast<void *>(m.vaddr);
      void *got = mmap(want, m.size, int(m.prot), MAP_SHARED | MAP_FIXED, p.ram_fd, off_t(m.ram_offset));
      if (got != want) why = "mmap failed";
    }
    if (why) {
      Diag_line()
          .str(why)
          .str(": vaddr ")
          .hex(m.vaddr)
          .str(" size ")
          .hex(m.size)
          .str(" ram ")
          .hex(m.ram_offset)
          .str(" errno ")
          .dec(errno)
          .thread()
          .emit();
      ok = false;
    }
  }
  return ok;
}

namespace {

// Reports a failure found on this side the way callers expect it: the code in the UTCB and the
// error flag in an otherwise empty tag.
l4_msgtag_t fail(l4_utcb_t *u, l4_umword_t code) noexcept {
  u->trs.error = code;
  return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
}

// Shared by all threads, so the message appears once per process, not once per call.
std::atomic<bool> g_told_unconnected{false};

// Which budget the wait for the kernel's answer spins on; a sleep (a
// receive from nobody) ends only by its time-out and never spins. A call
// with a kernel protocol's label (a semaphore, task, thread, factory or
// SMC request) is mostly answered by the kernel at once, a call to a
// server only after that server ran: they learn apart, so that a thread's
// slow calls do not stop the spin of its quick ones.
host::sched::Spin_budget *spin_site(Thread_state &ts, uint32_t flags, l4_cap_idx_t dest,
                                    l4_msgtag_t tag) noexcept {
  if (!(flags & ipc_recv)) return &ts.send_spin;
  if (flags & ipc_open_wait) return &ts.wait_spin;
  if (flags & ipc_send) return tag.label() < 0 ? &ts.kernel_call_spin : &ts.call_spin;
  if (l4_is_invalid_cap(dest)) return nullptr;
  return &ts.receive_spin;
}

l4_msgtag_t ipc(uint32_t flags, l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to,
                l4_umword_t *label) noexcept {
  Errno_keeper keep_errno;
  Thread_state &ts = thread_state();
  const bool sends = (flags & ipc_send) != 0;
  if (!ts.connected) {
    if (!g_told_unconnected.exchange(true))
      Diag_line().str("IPC without a kernel connection (dest ").hex(dest).str(")").thread().emit();
    return fail(u, L4_IPC_ENOT_EXISTENT);
  }

  uint8_t req[kMaxRequestBytes];
  long n = encode_ipc_request(req, sizeof req, flags, to, dest, tag, u);
  if (n < 0) return fail(u, L4_IPC_SEMSGCUT);

  iovec iov{req, size_t(n)};
  long got = transact(ts, "ipc", &iov, 1, nullptr, 0, nullptr, spin_site(ts, flags, dest, tag));
  if (got < 0) return fail(u, sends ? L4_IPC_SEABORTED : L4_IPC_REABORTED);

  Reply_view r;
  if (decode_reply(ts.rcv, size_t(got), &r) != 0) {
    Diag_line()
        .str("malformed IPC reply of ")
        .dec(got)
        .str(" bytes (dest ")
        .hex(dest)
        .str(")")
        .thread()
        .emit();
    return fail(u, L4_IPC_REMSGCUT);
  }
  const bool maps_ok = apply_reply_maps(r);
  if (label && (flags & ipc_recv)) *label = r.head.label;
  if (r.head.error != 0) {
    l4_msgtag_t t = r.head.tag;
    u->trs.error = r.head.error;
    return l4_msgtag(t.label(), 0, 0, t.flags() | L4_MSGTAG_ERROR);
  }
  if (!maps_ok) return fail(u, L4_IPC_REMAPFAILED);
  memcpy(u->mrs.mr, r.words, 8 * size_t(r.n_words));
  u->trs.error = 0;
  return r.head.tag;
}

}  // namespace
}  // namespace host_runtime

using host_runtime::ipc;
using namespace host_wire;

extern "C" {

l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept {
  return ipc(ipc_send | ipc_recv, dest, utcb, tag, timeout, nullptr);
}

l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept {
  return ipc(ipc_send, dest, utcb, tag, timeout, nullptr);
}

l4_msgtag_t l4_ipc_wait(l4_utcb_t *utcb, l4_umword_t *label, l4_timeout_t timeout) noexcept {
  return ipc(ipc_recv | ipc_open_wait, L4_INVALID_CAP, utcb, l4_msgtag(0, 0, 0, 0), timeout, label);
}

l4_msgtag_t l4_ipc_receive(l4_cap_idx_t src, l4_utcb_t *utcb, l4_timeout_t timeout) noexcept {
  return ipc(ipc_recv, src, utcb, l4_msgtag(0, 0, 0, 0), timeout, nullptr);
}

l4_msgtag_t l4_ipc_reply_and_wait(l4_utcb_t *utcb, l4_msgtag_t tag, l4_umword_t *label,
                                  l4_timeout_t timeout) noexcept {
  return ipc(ipc_reply | ipc_send | ipc_recv | ipc_open_wait, L4_INVALID_CAP, utcb, tag, timeout, label);
}

l4_msgtag_t l4_ipc_reply(l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) noexcept {
  return ipc(ipc_reply | ipc_send, L4_INVALID_CAP, utcb, tag, timeout, nullptr);
}

l4_msgtag_t l4_ipc_sleep(l4_timeout_t timeout) noexcept {
  host_runtime::Thread_state &ts = host_runtime::thread_state();
  l4_utcb_t *u = &ts.utcb;
  if (!ts.connected || ts.lost) {
    // No kernel to time the wait: sleep in real time.
    host_runtime::Errno_keeper keep_errno;
    uint64_t us = l4_timeout_us(timeout.p.rcv);
    if (us == ~0ULL) {
      for (;;)
        pause();
    }
    timespec left{time_t(us / 1'000'000), long(us % 1'000'000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
    u->trs.error = L4_IPC_RETIMEOUT;
    return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
  }
  return ipc(ipc_recv, L4_INVALID_CAP, u, l4_msgtag(0, 0, 0, 0), timeout, nullptr);
}

}  // extern "C"
