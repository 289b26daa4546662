// A task for the memory tests: serves commands on its initial capability
// "cmd" (binding it itself) with its own region map, memory allocator and,
// when given, "sigma0". It also runs a user-map dataspace on a thread of its
// own: its offsets are this task's addresses (as a TA's user-map dataspace).
//
// Commands (label 0, u32 opcode at 0; reply label 0 or a negative error):
//   1 attach    item: dataspace; u64 size, u64 flags, u64 offset -> u64 address
//   2 write     u64 address, bytes -> -
//   3 read      u64 address, u64 length -> bytes
//   4 detach    u64 address -> -
//   5 v2p       u64 address -> u64 physical address
//   6 probe     u64 address -> u64 1 readable, 0 not
//   7 sigma0    i64 code, u64 physical page, u64 order -> u64 where this task
//               had it, and the page granted to the caller (memory item),
//               after writing "sigma0" into it
//   8 usermap   -> item: the user-map dataspace; u64 address of a buffer on
//               this thread's stack holding "stack"
//   9 exit      u64 value
//  10 imported  -> u64 regions imported at start, u64 skipped
//  11 alloc     u64 size, u64 flags -> u64 address, u64 physical address of
//               byte 0 (attached read-write, kept)
//  12 touch     item: dataspace; u64 size -> u64 ns to attach it, write one
//               byte of every page and detach it again
//  13 memfd     u64 size -> u64 ns to map a memfd of that size (made once),
//               write one byte of every page and unmap it
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <host_rm/local_rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/protocols.h>
#include <l4/sys/host_mem.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>

namespace {

constexpr l4_umword_t kCmdLabel = 0x100;
constexpr l4_umword_t kUsermapLabel = 0x200;

L4::Cap<L4Re::Rm> rm() {
  return L4::Cap<L4Re::Rm>(L4_BASE_RM_CAP);
}

// ---- probing an address without dying -------------------------------------
sigjmp_buf g_probe_jmp;
volatile sig_atomic_t g_probing = 0;

void on_segv(int sig) {
  if (g_probing) siglongjmp(g_probe_jmp, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool readable(volatile const char *p) {
  struct sigaction sa {
  }, old_segv{}, old_bus{};
  sa.sa_handler = on_segv;
  sigaction(SIGSEGV, &sa, &old_segv);
  sigaction(SIGBUS, &sa, &old_bus);
  volatile bool ok = false;  // survives the jump
  g_probing = 1;
  if (sigsetjmp(g_probe_jmp, 1) == 0) {
    (void)*p;
    ok = true;
  }
  g_probing = 0;
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);
  return ok;
}

// ---- the user-map dataspace ------------------------------------------------
l4_cap_idx_t g_usermap_gate = L4_INVALID_CAP;

void *usermap_thread(void *ready) {
  l4_utcb_t *u = l4_utcb();
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  long r = l4_error(l4_factory_create_gate(L4_BASE_FACTORY_CAP, gate, l4re_this_thread_cap(), kUsermapLabel));
  g_usermap_gate = r < 0 ? L4_INVALID_CAP : gate;
  __atomic_store_n(static_cast<int *>(ready), 1, __ATOMIC_RELEASE);
  if (r < 0) return nullptr;
  l4_msgtag_t reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
  for (;;) {
    u->brs.br[0] = 0;
    l4_umword_t label = 0;
    l4_msgtag_t tag = reply.label() == -L4_ENOREPLY
                          ? l4_ipc_wait(u, &label, L4_IPC_NEVER)
                          : l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
    reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
    if (tag.has_error()) continue;
    L4::Ipc::Iostream ios(u, tag);
    if (tag.label() != L4RE_PROTO_DATASPACE) {
      reply = l4_msgtag(-L4_EBADPROTO, 0, 0, 0);
      continue;
    }
    uint32_t op = 0;
    uint64_t offset = 0, hot = 0, flags = 0;
    ios >> op;
    if (op != L4RE_DS_OP_MAP) {
      reply = l4_msgtag(-L4_ENOSYS, 0, 0, 0);
      continue;
    }
    bool has_offset = ios.get(offset);
    ios >> hot >> flags;
    uint64_t page = offset & ~uint64_t(0xfff);
    if (!has_offset || page == 0 || !readable(reinterpret_cast<char *>(page))) {
      reply = l4_msgtag(-L4_EINVAL, 0, 0, 0);
      continue;
    }
    bool write = (flags & L4RE_DS_MAP_WRITE) != 0;
    volatile char *p = reinterpret_cast<char *>(page);
    char c = *p;
    if (write) *p = c;
    L4::Ipc::Iostream out(u);
    out << L4::Ipc::Snd_fpage::mem(page, 12, write ? L4_FPAGE_RW : L4_FPAGE_RO, hot & ~uint64_t(0xfff));
    reply = out.reply_tag(0);
  }
}

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

void touch_pages(char *p, uint64_t size) {
  for (uint64_t off = 0; off < size; off += 4096)
    reinterpret_cast<volatile char *>(p)[off] = 1;
}

// ---- commands --------------------------------------------------------------
long cmd_attach(L4::Ipc::Iostream &ios, l4_cap_idx_t ds) {
  uint64_t size = 0, flags = 0, offset = 0;
  ios >> size >> flags >> offset;
  l4_addr_t at = 0;
  long r = rm()->attach(&at, size, flags | L4Re::Rm::F::Search_addr, L4::Cap<L4Re::Dataspace>(ds), offset);
  if (r < 0) return r;
  ios << uint64_t(at);
  return 0;
}

long cmd_sigma0(L4::Ipc::Iostream &ios, uint64_t *granted) {
  int64_t code = 0;
  uint64_t phys = 0, order = 12;
  ios >> code >> phys >> order;
  l4_cap_idx_t s0 = l4re_env_get_cap("sigma0");
  if (l4_is_invalid_cap(s0) || order < 12 || order > 21) return -L4_EINVAL;
  l4_addr_t area = 0;
  long r = rm()->reserve_area(&area, 1ul << order, L4Re::Rm::F::Search_addr, unsigned(order));
  if (r < 0) return r;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = uint64_t(code);
  u->mrs.mr[1] = l4_fpage(phys, unsigned(order), L4_FPAGE_RWX).raw;
  u->brs.bdr = 0;
  u->brs.br[0] = L4_ITEM_MAP;
  u->brs.br[1] = l4_fpage(area, unsigned(order), L4_FPAGE_RWX).raw;
  u->brs.br[2] = 0;
  l4_msgtag_t t = l4_ipc_call(s0, u, l4_msgtag(L4_PROTO_SIGMA0, 2, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  if (t.has_error()) return -(L4_EIPC_LO + long(l4_ipc_error(t, u)));
  if (t.items() == 0 || !(u->mrs.mr[0] & 1)) return -L4_ENOENT;
  std::memcpy(reinterpret_cast<char *>(area), "sigma0", 7);
  *granted = area;
  ios << uint64_t(area)
      << L4::Ipc::Snd_fpage::mem(area, unsigned(order), L4_FPAGE_RW, area, L4::Ipc::Snd_fpage::Grant);
  return 0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  l4_utcb_t *u = l4_utcb();
  l4_cap_idx_t cmd = l4re_env_get_cap("cmd");
  if (l4_is_invalid_cap(cmd)) return 2;
  if (l4_error(l4_ipc_gate_bind_thread(cmd, L4_BASE_THREAD_CAP, kCmdLabel)) < 0) return 3;
  int ready = 0;
  pthread_t um;
  if (pthread_create(&um, nullptr, usermap_thread, &ready) != 0) return 4;
  while (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE))
    usleep(100);

  // The buffer the user-map dataspace shares (on this thread's stack, in
  // a page of its own).
  alignas(4096) char stack_buf[2 * 4096];
  std::memcpy(stack_buf, "stack", 6);

  l4_cap_idx_t rcv = l4re_util_cap_alloc();
  l4_msgtag_t reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
  for (;;) {
    u->brs.bdr = 0;
    u->brs.br[0] = (rcv & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
    u->brs.br[1] = 0;
    l4_umword_t label = 0;
    l4_msgtag_t tag = reply.label() == -L4_ENOREPLY
                          ? l4_ipc_wait(u, &label, L4_IPC_NEVER)
                          : l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
    reply = l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
    if (tag.has_error()) continue;
    L4::Ipc::Iostream ios(u, tag);
    uint32_t op = 0;
    ios >> op;
    bool got_cap = tag.items() > 0 && (u->mrs.mr[tag.words()] & 1);
    long res = -L4_ENOSYS;
    switch (op) {
      case 1:
        if (!got_cap) {
          res = -L4_EINVAL;
          break;
        }
        res = cmd_attach(ios, rcv);
        if (res == 0) rcv = l4re_util_cap_alloc();  // the region keeps it
        break;
      case 2: {
        uint64_t addr = 0;
        void const *p = nullptr;
        unsigned long n = 0;
        ios >> addr;
        if (!ios.get_bytes(p, n)) {
          res = -L4_EINVAL;
          break;
        }
        char tmp[512];
        std::memcpy(tmp, p, n < sizeof tmp ? n : sizeof tmp);
        std::memcpy(reinterpret_cast<char *>(addr), tmp, n < sizeof tmp ? n : sizeof tmp);
        res = 0;
        break;
      }
      case 3: {
        uint64_t addr = 0, n = 0;
        ios >> addr >> n;
        char tmp[400];
        if (n > sizeof tmp) n = sizeof tmp;
        std::memcpy(tmp, reinterpret_cast<char *>(addr), n);
        L4::Ipc::Iostream out(u);
        out.put_bytes(tmp, n);
        reply = out.reply_tag(0);
        continue;
      }
      case 4: {
        uint64_t addr = 0;
        ios >> addr;
        L4::Cap<L4Re::Dataspace> ds;
        res = rm()->detach(addr, &ds);
        if (res == 0 && ds.is_valid()) l4re_util_cap_free_um(ds.cap());
        break;
      }
      case 5: {
        uint64_t addr = 0;
        ios >> addr;
        l4_addr_t phys = 0;
        res = l4host_virt_to_phys_u(addr, &phys, u);
        L4::Ipc::Iostream out(u);
        out << uint64_t(phys);
        reply = out.reply_tag(res);
        continue;
      }
      case 6: {
        uint64_t addr = 0;
        ios >> addr;
        uint64_t ok = readable(reinterpret_cast<char *>(addr)) ? 1 : 0;
        L4::Ipc::Iostream out(u);
        out << ok;
        reply = out.reply_tag(0);
        continue;
      }
      case 7: {
        uint64_t granted = 0;
        res = cmd_sigma0(ios, &granted);
        break;
      }
      case 8: {
        L4::Ipc::Iostream out(u);
        out << uint64_t(reinterpret_cast<uint64_t>(stack_buf))
            << L4::Ipc::Snd_fpage::obj(L4::Cap<void>(g_usermap_gate), L4_CAP_FPAGE_RWS);
        reply = out.reply_tag(0);
        continue;
      }
      case 9: {
        uint64_t v = 0;
        ios >> v;
        std::exit(int(v));
      }
      case 10: {
        L4::Ipc::Iostream out(u);
        out << uint64_t(host_rm_imported()) << uint64_t(host_rm_import_skipped());
        reply = out.reply_tag(0);
        continue;
      }
      case 11: {
        uint64_t size = 0, flags = 0;
        ios >> size >> flags;
        l4_cap_idx_t ds = l4re_util_cap_alloc();
        res = L4::Cap<L4Re::Mem_alloc>(L4_BASE_MEM_ALLOC_CAP)
                  ->alloc(long(size), L4::Cap<L4Re::Dataspace>(ds), flags);
        l4_addr_t at = 0, phys = 0;
        if (res == 0)
          res = rm()->attach(&at, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW | L4Re::Rm::F::Eager_map,
                             L4::Cap<L4Re::Dataspace>(ds));
        if (res == 0) res = l4host_virt_to_phys_u(at, &phys, u);
        L4::Ipc::Iostream out(u);
        out << uint64_t(at) << uint64_t(phys);
        reply = out.reply_tag(res);
        continue;
      }
      case 12: {
        uint64_t size = 0;
        ios >> size;
        if (!got_cap) {
          res = -L4_EINVAL;
          break;
        }
        uint64_t t0 = now_ns();
        char *p = nullptr;
        res =
            rm()->attach(&p, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, L4::Cap<L4Re::Dataspace>(rcv));
        if (res == 0) {
          touch_pages(p, size);
          res = rm()->detach(p, nullptr);
        }
        uint64_t t1 = now_ns();
        L4::Ipc::Iostream out(u);
        out << (t1 - t0);
        reply = out.reply_tag(res);
        continue;
      }
      case 13: {
        static int fd = -1;
        static uint64_t fd_size = 0;
        uint64_t size = 0;
        ios >> size;
        if (fd < 0) {
          fd = memfd_create("bench", MFD_CLOEXEC);
          fd_size = size;
          if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return 5;
        }
        if (size > fd_size) size = fd_size;
        uint64_t t0 = now_ns();
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return 6;
        touch_pages(static_cast<char *>(p), size);
        munmap(p, size);
        uint64_t t1 = now_ns();
        L4::Ipc::Iostream out(u);
        out << (t1 - t0);
        reply = out.reply_tag(0);
        continue;
      }
      default:
        break;
    }
    // What the command wrote into the stream is the reply.
    reply = ios.reply_tag(res);
  }
}
