// ZorMgmt::Mutex: the targets' zor_mutex semaphores, asked once per target
// from the loader's "ta_mutex" service.
#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>

#include <toolbox/pthread_guard.h>

#include "ta_client_api.h"
#include "ta_log.h"

namespace ZorMgmt {

namespace {

constexpr char kSrc[] = "zor_mutex";
constexpr std::uint32_t kTaMutexGet = 1;

}  // namespace

Mutex::Mutex() {
  (void)pthread_mutex_init(&lock_, nullptr);
}

Mutex &Mutex::instance() {
  // Made on first use; never destroyed while threads may still use it.
  static Mutex *const m = new Mutex();
  return *m;
}

L4::Cap<L4::Semaphore> Mutex::get(const TEE_UUID &target) {
  ToolBox::Pthread_guard g(lock_);
  for (zor_mutex_t const *e : entries_)
    if (zor::uuid_equal(e->target, target)) return e->sem;

  auto sem = L4Re::Util::cap_alloc.alloc<L4::Semaphore>();
  if (!sem.is_valid()) {
    TA_ERR(kSrc, "failed to allocate capability!\n");
    return L4::Cap<L4::Semaphore>::invalid();
  }
  L4::Cap<void> const svc = L4Re::Env::env()->get_cap<void>("ta_mutex");
  if (!svc.is_valid()) {
    TA_ERR(kSrc, "failed to get %s capability!\n", "ta_mutex");
    L4Re::Util::cap_alloc.free(sem);
    return L4::Cap<L4::Semaphore>::invalid();
  }

  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = (sem.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
  u->mrs.mr[0] = kTaMutexGet;
  std::memcpy(&u->mrs.mr[1], &target, sizeof target);
  l4_msgtag_t const t = l4_ipc_call(svc.cap(), u, l4_msgtag(0, 3, 0, 0), L4_IPC_NEVER);
  bool const failed = t.has_error() || t.label() != 0;
  u->brs.br[0] = 0;
  if (failed || sem.validate().label() != 1) {
    TA_ERR(kSrc, "failed to query_zor_mutex!\n");
    L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
    return L4::Cap<L4::Semaphore>::invalid();
  }

  auto *e = new (std::nothrow) zor_mutex_t{target, sem};
  if (e != nullptr) {
    try {
      entries_.push_back(e);
    } catch (...) {
      delete e;
      e = nullptr;
    }
  }
  if (e == nullptr) {
    TA_ERR(kSrc, "failed to allocate capability!\n");
    L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
    return L4::Cap<L4::Semaphore>::invalid();
  }
  return sem;
}

}  // namespace ZorMgmt
