// The "ta_mutex" service and the per-UUID zor_mutex table.
#include "zor_mutex_server.h"

#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <toolbox/pthread_guard.h>
#include <zor_loader_services.h>
#include <zor_log.h>
#include <zor_marshal.h>
#include <zor_request.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>

#include "qvzor.h"

namespace ZorMgmt {

namespace {

pthread_mutex_t g_instance_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

Zor_mutex_server::Zor_mutex_server() = default;

Zor_mutex_server::~Zor_mutex_server() {
  pthread_mutex_destroy(&lock_);
}

Zor_mutex_server &Zor_mutex_server::object() {
  // Made once, kept for the run (the service thread serves it).
  static Zor_mutex_server *const obj = new Zor_mutex_server;
  return *obj;
}

L4::Cap<void> Zor_mutex_server::instance() {
  ToolBox::Pthread_guard g(g_instance_lock);
  Zor_mutex_server &o = object();
  if (o.gate_.is_valid()) return o.gate_;
  o.server_.start();  // once; later calls only retry the registration
  L4::Cap<void> const gate = o.server_.registry()->register_obj(&o);
  if (!gate.is_valid()) throw L4::Out_of_memory("registering ta_mutex");
  o.gate_ = gate;
  return gate;
}

L4::Cap<L4::Semaphore> Zor_mutex_server::lookup_or_make(const TEE_UUID &uuid, bool hold, bool share) {
  ToolBox::Pthread_guard g(lock_);
  for (zor_mutex_t *e : entries_)
    if (std::memcmp(&e->uuid, &uuid, sizeof uuid) == 0) {
      e->holders += hold ? 1 : 0;
      e->shared = e->shared || share;
      return e->sem;
    }
  if (entries_.size() >= kMaxEntries) {
    ZOR_ERR("zor_mutex", "zor_mutex table full (%u UUIDs)\n", unsigned(kMaxEntries));
    return L4::Cap<L4::Semaphore>::invalid();
  }
  L4::Cap<L4::Semaphore> const sem = L4Re::Util::cap_alloc.alloc<L4::Semaphore>();
  if (!sem.is_valid()) {
    ZOR_ERR("zor_mutex", "failed to allocate capability!\n");
    return sem;
  }
  l4_msgtag_t const t = L4Re::Env::env()->factory()->create(sem);
  if (l4_error(t) != 0) {
    ZOR_ERR("zor_mutex", "failed to allocate semaphore object!\n");
    L4Re::Util::cap_alloc.free(sem);
    return L4::Cap<L4::Semaphore>::invalid();
  }
  auto *e = new (std::nothrow) zor_mutex_t{uuid, sem, hold ? 1u : 0u, share};
  if (e == nullptr) {
    L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
    return L4::Cap<L4::Semaphore>::invalid();
  }
  zor::sem_up(sem);  // its one token
  try {
    entries_.push_back(e);
  } catch (...) {
    delete e;
    L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
    return L4::Cap<L4::Semaphore>::invalid();
  }
  return sem;
}

void Zor_mutex_server::release(const TEE_UUID &uuid, bool drop_unused) {
  ToolBox::Pthread_guard g(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    zor_mutex_t *const e = *it;
    if (std::memcmp(&e->uuid, &uuid, sizeof uuid) != 0) continue;
    if (e->holders > 0) --e->holders;
    if (!drop_unused || e->holders != 0 || e->shared) return;
    // Lock order: the table's lock, then the agent list's.
    if (qVzor *const a = qVzor::find_get(uuid)) {
      a->put();
      return;
    }
    entries_.erase(it);
    L4Re::Util::cap_alloc.free(e->sem, L4Re::This_task);
    delete e;
    return;
  }
}

std::size_t Zor_mutex_server::entries() {
  ToolBox::Pthread_guard g(lock_);
  return entries_.size();
}

namespace {

// The service, started on first use; false when it cannot be.
bool service_up() {
  try {
    (void)Zor_mutex_server::instance();
    return true;
  } catch (L4::Runtime_error const &e) {
    ZOR_ERR("zor_mutex", "ta_mutex service unavailable (%ld)\n", e.err_no());
  } catch (...) {
    ZOR_ERR("zor_mutex", "ta_mutex service unavailable\n");
  }
  return false;
}

}  // namespace

Zor_mutex_hold::Zor_mutex_hold(const TEE_UUID &uuid) : uuid_(uuid) {
  if (!service_up()) return;
  sem_ = Zor_mutex_server::object().lookup_or_make(uuid, true, false);
  if (!sem_.is_valid()) return;
  counted_ = true;
  taken_ = zor::sem_down(sem_) == 0;
}

Zor_mutex_hold::~Zor_mutex_hold() {
  if (taken_) zor::sem_up(sem_);
  if (counted_) Zor_mutex_server::object().release(uuid_, no_ta_);
}

// The protocol has no rights: any holder of the gate may ask.
int Zor_mutex_server::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  zor::Zor_mutex_request rq;
  (void)zor::read_request(ios, rq);  // absent opcode: 0
  switch (rq.op) {
    case zor::ZOR_MUTEX_GET:
      return op_get(rq.uuid, ios);
    default:
      return -L4_ENOSYS;
  }
}

int Zor_mutex_server::op_get(const TEE_UUID &uuid, L4::Ipc::Iostream &ios) {
  L4::Cap<L4::Semaphore> const sem = lookup_or_make(uuid, false, true);
  if (!sem.is_valid()) {
    ZOR_ERR("zor_mutex", "unable to find_alloc zor_mutex\n\n");
    return -L4_ENOENT;
  }
  // Control word 8, no object rights; flexpage rights read, write, special.
  ios << L4::Ipc::Snd_fpage::obj(sem, L4_CAP_FPAGE_RWS, 0);
  return 0;
}

}  // namespace ZorMgmt
