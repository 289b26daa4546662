// test_driver: a secure driver built with the driver framework, for the
// whole-system tests (commands in test_driver_cmds.h).
#include <atomic>
#include <cstring>

#include <dolk_drv.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <zor_loader_services.h>
#include <l4/re/env>
#include <l4/re/rm>

#include "test_driver_cmds.h"

namespace {

using namespace test_driver;

std::uint32_t g_notices = 0;
std::atomic<std::uint32_t> g_irq_handled{0};
std::atomic<bool> g_handler_fails{false};
void *g_kept_user = nullptr;  // the last fill's mapping, when kept
l4_addr_t g_contig = 0;

void stamp(void *dci, std::uint32_t cmd) {
  Mailbox m{kMailboxMagic, cmd, g_notices, g_irq_handled.load()};
  std::memcpy(dci, &m, sizeof m);
}

// The client's record at `addr`, read through a mapping of its own.
template <class T>
bool read_record(std::uint64_t addr, T *out) {
  void *p = nullptr;
  if (dolk_map_user(&p, addr, sizeof(T), 1) != 0) return false;
  std::memcpy(out, p, sizeof(T));
  return dolk_unmap_user(p) == 0;
}
template <class T>
bool write_record(std::uint64_t addr, const T &in) {
  void *p = nullptr;
  if (dolk_map_user(&p, addr, sizeof(T), DOLK_USER_RW) != 0) return false;
  std::memcpy(p, &in, sizeof(T));
  return dolk_unmap_user(p) == 0;
}

// On the interrupt's thread.
int irq_handler(std::uint32_t, void *) {
  g_irq_handled.fetch_add(1);
  return g_handler_fails.load() ? kHandlerFails : 0;
}

int fill_user(std::uint64_t arg) {
  Fill_request rq;
  if (!read_record(arg, &rq)) return kNoRecord;
  void *p = nullptr;
  if (dolk_map_user(&p, rq.buf, rq.size, 0) != 0) return kNoBuffer;
  std::memset(p, static_cast<int>(rq.byte), rq.size);
  if (rq.keep != 0) {
    g_kept_user = p;
    return 0;
  }
  return dolk_unmap_user(p);
}

int query_last(std::uint64_t arg) {
  Query_reply r{0, 0};
  if (g_kept_user != nullptr) {
    l4_addr_t a = reinterpret_cast<l4_addr_t>(g_kept_user);
    unsigned long size = 1;
    r.mapped = L4Re::Env::env()->rm()->find(&a, &size, nullptr, nullptr, nullptr) == 0 ? 1 : 0;
  }
  return write_record(arg, r) ? 0 : kNoRecord;
}

// Raw "ta_manager" requests, as a driver may make them.
long ta_manager_call(unsigned words, l4_cap_idx_t rcv) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = l4_is_valid_cap(rcv) ? ((rcv & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP) : 0;
  u->brs.br[1] = 0;
  const l4_msgtag_t t =
      l4_ipc_call(l4re_env_get_cap("ta_manager"), u, l4_msgtag(0, words, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  return l4_error_u(t, u);
}

int find_driver(std::uint64_t arg) {
  Find_request rq;
  if (!read_record(arg, &rq)) return kNoRecord;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = zor::ZOR_MGR_FIND_DRIVER | std::uint64_t{rq.id} << 32;  // the id at offset 4
  rq.label = static_cast<std::int32_t>(ta_manager_call(1, L4_INVALID_CAP));
  if (rq.label == 0) std::memcpy(rq.uuid, u->mrs.mr, sizeof rq.uuid);
  return write_record(arg, rq) ? 0 : kNoRecord;
}

int probe_ta_service(std::uint64_t arg) {
  Probe_request rq;
  if (!read_record(arg, &rq)) return kNoRecord;
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = zor::ZOR_MGR_GET_TA_SERVICE;
  std::memcpy(&u->mrs.mr[1], rq.uuid, sizeof rq.uuid);
  rq.label = static_cast<std::int32_t>(ta_manager_call(3, slot));
  l4re_util_cap_free_um(slot);
  return write_record(arg, rq) ? 0 : kNoRecord;
}

int iomem(std::uint64_t arg) {
  Iomem_request rq;
  if (!read_record(arg, &rq)) return kNoRecord;
  void *p = nullptr;
  if (dolk_mmap_region(rq.pa, &p, 8, DOLK_MAP_READ | DOLK_MAP_WRITE | DOLK_MAP_DEVICE) != 0) return kNoBuffer;
  auto *reg = static_cast<volatile std::uint32_t *>(p);
  rq.read = reg[0];
  reg[0] = rq.write;
  if (dolk_unmmap_region(reinterpret_cast<l4_addr_t>(p), rq.pa) != 0) return kNoBuffer;
  return write_record(arg, rq) ? 0 : kNoRecord;
}

int contig(std::uint64_t arg) {
  Contig_request rq;
  if (!read_record(arg, &rq)) return kNoRecord;
  if (g_contig != 0) return kNoBuffer;
  if (dolk_continuous_mem_alloc(rq.size, &g_contig, &rq.pa) != 0) return kNoBuffer;
  std::memset(reinterpret_cast<void *>(g_contig), static_cast<int>(rq.byte), rq.size);
  return write_record(arg, rq) ? 0 : kNoRecord;
}

int contig_free() {
  if (g_contig == 0) return kNoBuffer;
  const int r = dolk_continuous_mem_free(g_contig);
  g_contig = 0;
  return r;
}

int session_info(std::uint32_t session, std::uint64_t arg) {
  const Driver_session *cur = get_current_driver_session();
  Session_reply r{session,
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cur)) == session ? 1u : 0u};
  return write_record(arg, r) ? 0 : kNoRecord;
}

int init(dolk_drv_module_t *) {
  return 0;
}

int ree_command(std::uint32_t cmd, void *dci) {
  ++g_notices;
  switch (cmd) {
    case REE_NOTIFY:
      if (dci != nullptr) stamp(dci, cmd);
      return dolk_notify_ree();
    case REE_PROBE_DCI:
      if (dci == nullptr) return kNullDci;
      stamp(dci, cmd);
      return 0;
    case REE_FAIL:
      return kReeFail;
    default:
      return -1;
  }
}

int open_session(std::uint32_t, std::uint64_t) {
  return 0;
}

int invoke_command(std::uint32_t session, std::uint32_t cmd, std::uint64_t arg) {
  switch (cmd) {
    case IOCTL_REQUEST_IRQ:
      return dolk_request_irq(static_cast<std::uint32_t>(arg), &irq_handler, kIrqStateArg,
                              static_cast<std::uint32_t>(arg >> 32), nullptr);
    case IOCTL_WAIT_IRQ:
      return dolk_wait_for_irq_complete();
    case IOCTL_FREE_IRQ:
      dolk_free_irq(static_cast<std::uint32_t>(arg));
      return 0;
    case IOCTL_HANDLER_FAILS:
      g_handler_fails = arg != 0;
      return 0;
    case IOCTL_FILL_USER:
      return fill_user(arg);
    case IOCTL_QUERY_LAST:
      return query_last(arg);
    case IOCTL_FIND_DRIVER:
      return find_driver(arg);
    case IOCTL_PROBE_TA_SERVICE:
      return probe_ta_service(arg);
    case IOCTL_IOMEM:
      return iomem(arg);
    case IOCTL_CONTIG:
      return contig(arg);
    case IOCTL_CONTIG_FREE:
      return contig_free();
    case IOCTL_SESSION:
      return session_info(session, arg);
    default:
      return -1;
  }
}

}  // namespace

// The record the framework reads (declared in dolk_drv.h); the driver has
// no close_session callback.
dolk_drv_module_t dolk_drv_module = {
    "test_driver", kModuleDriverId, 0, &init, &invoke_command, &ree_command, &open_session, nullptr,
};
