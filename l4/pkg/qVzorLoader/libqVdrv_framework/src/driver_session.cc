// Driver sessions: the open's hand-shake with the loader and the client's
// service thread, the close, the live list and the current session.
#include "driver_session.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <zor_loader_services.h>
#include <l4/re/env>
#include <l4/re/rm>

#include "log.h"

namespace drv {

namespace {

constexpr char kSrc[] = "entry";
constexpr std::uint32_t kTaServiceGetUsermap = 0;

// Guards the live list and also the region vectors of the sessions in it.
pthread_mutex_t g_sessions = PTHREAD_MUTEX_INITIALIZER;
Driver_session *g_live = nullptr;  // guarded by g_sessions
// Atomic, so the current session can be read and replaced without taking g_sessions.
std::atomic<Driver_session *> g_current{nullptr};

class Hold {
 public:
  Hold() { pthread_mutex_lock(&g_sessions); }
  ~Hold() { pthread_mutex_unlock(&g_sessions); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
};

// One call that receives one capability into `slot`: 0 or the label (or
// -2000 minus the IPC error code).
long call_for_cap(l4_cap_idx_t dest, l4_cap_idx_t slot, unsigned words) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  // Opens the slot for exactly one capability. The caller must already have filled the message
  // registers, because the call sends the first `words` of them.
  u->brs.br[0] = (slot & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
  const l4_msgtag_t t = l4_ipc_call(dest, u, l4_msgtag(0, words, 0, 0), L4_IPC_NEVER);
  // Closes the receive window, so that a later IPC on this thread cannot place a capability in the
  // slot.
  u->brs.br[0] = 0;
  const long r = l4_error_u(t, u);
  if (r != 0) return r;
  // A reply without the capability is a refusal too.
  if (t.items() == 0 || l4_task_cap_valid(L4_BASE_TASK_CAP, slot).label() != 1) return -L4_ENOENT;
  return 0;
}

// The _um variants also unmap the capability, which is needed once a call may have filled the
// slot. The path in open_session where slots run out uses the plain free, since nothing has been
// received yet.
void release(Driver_session *s) {
  if (l4_is_valid_cap(s->usermap)) l4re_util_cap_free_um(s->usermap);
  if (l4_is_valid_cap(s->ta_service)) l4re_util_cap_free_um(s->ta_service);
  delete s;
}

}  // namespace

// Asks the manager for the client's service capability, then that service for the user map.
// Failure gives null, with the reason in *why and everything acquired so far released. Only a
// complete session enters the live list.
Driver_session *open_session(const TEE_UUID &client, Open_error *why) {
  const l4_cap_idx_t mgr = l4re_env_get_cap("ta_manager");
  if (l4_is_invalid_cap(mgr)) {
    DRV_ERR(kSrc, "failed to get cap '%s'\n", "ta_manager");
    *why = Open_error::no_ta_manager;
    return nullptr;
  }
  auto *s = new (std::nothrow) Driver_session;
  if (s != nullptr) {
    s->ta_service = l4re_util_cap_alloc();
    s->usermap = l4re_util_cap_alloc();
  }
  if (s == nullptr || l4_is_invalid_cap(s->ta_service) || l4_is_invalid_cap(s->usermap)) {
    DRV_ERR(kSrc, "failed to alloc driver session\n");
    if (s != nullptr) {
      if (l4_is_valid_cap(s->ta_service)) l4re_util_cap_free(s->ta_service);
      if (l4_is_valid_cap(s->usermap)) l4re_util_cap_free(s->usermap);
      delete s;
    }
    *why = Open_error::no_slots;
    return nullptr;
  }
  s->id = reinterpret_cast<std::uintptr_t>(s);
  s->client = client;

  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = zor::ZOR_MGR_GET_TA_SERVICE;
  std::memcpy(&u->mrs.mr[1], &client, sizeof client);
  // Three words: the operation and the 16 bytes of the UUID in two 8-byte registers.
  if (long r = call_for_cap(mgr, s->ta_service, 3); r != 0) {
    DRV_ERR(kSrc, "failed(%d) to get ta service cap\n", static_cast<int>(r));
    release(s);
    *why = Open_error::no_ta_service;
    return nullptr;
  }
  // Written anew because the previous call's reply came in through the same UTCB.
  u->mrs.mr[0] = kTaServiceGetUsermap;
  if (long r = call_for_cap(s->ta_service, s->usermap, 1); r != 0) {
    DRV_ERR(kSrc, "failed(%d) to get user map cap\n", static_cast<int>(r));
    release(s);
    *why = Open_error::no_usermap;
    return nullptr;
  }
  // Taken only now because the calls above wait without a time-out; holding the lock across them
  // would block every other user of the list.
  Hold g;
  s->next = g_live;
  g_live = s;
  *why = Open_error::none;
  return s;
}

void close_session(Driver_session *s) {
  std::vector<Driver_session::Region> regions;
  {
    Hold g;
    // pp points at the link and not at the session, so removing the first element needs no special
    // case. A session that is not in the list leaves it unchanged.
    for (Driver_session **pp = &g_live; *pp != nullptr; pp = &(*pp)->next) {
      if (*pp != s) continue;
      *pp = s->next;
      break;
    }
    // Moves the regions out so that the detaching below runs without the lock.
    regions.swap(s->regions);
  }
  // The session's mappings go with it: their pages come from a dataspace
  // capability that is released now.
  for (const Driver_session::Region &r : regions)
    (void)L4Re::Env::env()->rm()->detach(r.start, nullptr);
  if (!regions.empty())
    DRV_DETAIL("detached %u user mappings of a closed session\n", unsigned(regions.size()));
  // Clears the current session only if it is still this one. A failed exchange overwrites
  // `expected`, so a copy is passed and s stays valid for release.
  Driver_session *expected = s;
  (void)g_current.compare_exchange_strong(expected, nullptr);
  release(s);
}

// Compares addresses and never follows s, so it can be asked about a session that has already been
// deleted.
bool is_live(const Driver_session *s) {
  Hold g;
  for (const Driver_session *x = g_live; x != nullptr; x = x->next)
    if (x == s) return true;
  return false;
}

void set_current(Driver_session *s) {
  // Pairs with the acquire in current(): a thread that reads the pointer also sees what was
  // written to the session before.
  g_current.store(s, std::memory_order_release);
}

Driver_session *current() {
  return g_current.load(std::memory_order_acquire);
}

bool add_region(Driver_session *s, l4_addr_t start, l4_addr_t size) {
  Hold g;
  try {
    s->regions.push_back(Driver_session::Region{start, size});
  } catch (...) {
    // An allocation failure becomes a plain false, and the region is not recorded.
    return false;
  }
  return true;
}

// Accepts any address inside a region of any live session and forgets that region. With a region
// at 0x10000 of size 0x2000, 0x11800 returns 0x10000, while 0x12000 is already outside. 0 means
// that no region matched.
l4_addr_t take_region(l4_addr_t addr) {
  Hold g;
  for (Driver_session *s = g_live; s != nullptr; s = s->next) {
    for (auto it = s->regions.begin(); it != s->regions.end(); ++it) {
      // Subtracting avoids computing start + size, which could wrap at the top of the address
      // space.
      if (addr < it->start || addr - it->start >= it->size) continue;
      const l4_addr_t start = it->start;
      s->regions.erase(it);
      return start;
    }
  }
  return 0;
}

}  // namespace drv
