// The "ta_mutex" service and the per-UUID zor_mutex table.
#include "zor_mutex_server.h"

#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <toolbox/pthread_guard.h>
#include <zor_log.h>
#include <zor_marshal.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>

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

L4::Cap<L4::Semaphore> Zor_mutex_server::lookup_or_make(const TEE_UUID &uuid) {
  ToolBox::Pthread_guard g(lock_);
  for (zor_mutex_t *e : entries_)
    if (std::memcmp(&e->uuid, &uuid, sizeof uuid) == 0) return e->sem;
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
  auto *e = new (std::nothrow) zor_mutex_t{uuid, sem};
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

L4::Cap<L4::Semaphore> find_alloc(const TEE_UUID &uuid) {
  try {
    (void)Zor_mutex_server::instance();
  } catch (L4::Runtime_error const &e) {
    ZOR_ERR("zor_mutex", "ta_mutex service unavailable (%ld)\n", e.err_no());
    return L4::Cap<L4::Semaphore>::invalid();
  } catch (...) {
    ZOR_ERR("zor_mutex", "ta_mutex service unavailable\n");
    return L4::Cap<L4::Semaphore>::invalid();
  }
  return Zor_mutex_server::object().lookup_or_make(uuid);
}

int Zor_mutex_server::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  std::uint32_t op = 0;
  ios >> op;  // absent: 0
  if (op != 1) return -L4_ENOSYS;
  // The UUID is 16 raw bytes at byte 8: two u64 words, zero when missing.
  std::uint64_t w[2] = {0, 0};
  ios >> w[0] >> w[1];
  TEE_UUID uuid;
  std::memcpy(&uuid, w, sizeof uuid);
  L4::Cap<L4::Semaphore> const sem = lookup_or_make(uuid);
  if (!sem.is_valid()) {
    ZOR_ERR("zor_mutex", "unable to find_alloc zor_mutex\n\n");
    return -L4_ENOENT;
  }
  // Control word 8, no object rights; flexpage rights read, write, special.
  ios << L4::Ipc::Snd_fpage::obj(sem, L4_CAP_FPAGE_RWS, 0);
  return 0;
}

}  // namespace ZorMgmt
