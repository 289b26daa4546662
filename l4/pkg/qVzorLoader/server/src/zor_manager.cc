// The "ta_manager" service (see zor_manager.h) and the bridges.
//
// Locks: lock 2 of Global::zor_bridge_list before lock 1 of any dictionary;
// g_gates guards the gate lists and is taken alone (never while waiting
// for a dictionary or an agent). Teardowns that a request causes (an
// agent's count reaching 0) run on this service's thread after every lock
// of the request has been given back.
//
// Gate objects are freed only on the service's thread, at the start of a
// later request: a request that the thread received for a gate that is
// withdrawn meanwhile still finds its object (marked dead). A withdrawal on
// another thread wakes the service's thread with a request of its own
// (kCollectOp), so that withdrawn gates do not pile up while no TA calls
// the service.
#include "zor_manager.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <ta_config.h>
#include <tee_ta_types.h>
#include <toolbox/pthread_guard.h>
#include <zor_loader_services.h>
#include <zor_request.h>
#include <l4/cxx/exceptions>
#include <l4/cxx/ipc_server>

#include "app_task.h"
#include "global.h"
#include "qvzor.h"
#include "zor_bridge.h"
#include "zor_server.h"

// Error lines of the service name its dispatch, whatever the handler.
#define MGR_ERR(fmt, ...) QV_PF_LOG_ERR_AT("zor_manager", "dispatch", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace ZorMgmt {

namespace {

// Who calls through a gate; fixed when the gate is made.
struct Caller {
  const ZorLoader::App_task *task = nullptr;  // null: the shared gate
  TEE_UUID uuid{};
  std::uint32_t ta_type = zor::kTaTypeApp;
};

class Mgr_gate : public L4::Server_object_t<L4::Kobject> {
 public:
  explicit Mgr_gate(const Caller &c) : caller_(c) {}
  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  const ZorLoader::App_task *owner() const { return caller_.task; }
  std::atomic<bool> dead{false};
  Mgr_gate *next = nullptr;  // in the live list or the graveyard; guarded by g_gates

 private:
  const Caller caller_;
};

struct Service {
  ZorLoader::Server server;
  Mgr_gate shared{Caller{}};
  L4::Cap<void> shared_gate;  // guarded by g_instance
  Mgr_gate *live = nullptr;   // per-task gates; guarded by g_gates
  Mgr_gate *graveyard = nullptr;
};

pthread_mutex_t g_instance = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_gates = PTHREAD_MUTEX_INITIALIZER;

Service &service() {
  static Service *const s = new Service;  // lives for the run
  return *s;
}

// Not an opcode of the protocol: a request that only lets the service's
// thread collect withdrawn gates (answered -L4_ENOSYS like any unknown one;
// it is sent without waiting for the answer).
constexpr std::uint32_t kCollectOp = 0xffffffffu;

// On the service's thread: the gate whose request it serves (set at the
// start of each request). Null on every other thread.
thread_local const Mgr_gate *t_serving = nullptr;

// Frees withdrawn gate objects other than the one being served.
void collect_graveyard(const Mgr_gate *current) {
  t_serving = current;
  Mgr_gate *drop = nullptr;
  {
    ToolBox::Pthread_guard g(g_gates);
    Mgr_gate **pp = &service().graveyard;
    while (*pp != nullptr) {
      Mgr_gate *const x = *pp;
      if (x == current) {
        pp = &x->next;
        continue;
      }
      *pp = x->next;
      x->next = drop;
      drop = x;
    }
  }
  while (drop != nullptr) {
    Mgr_gate *const n = drop->next;
    delete drop;
    drop = n;
  }
}

// The reply goes out now; references may be dropped after it.
// (A teardown's IPC would overwrite the words written for it.)
void reply_now(L4::Ipc::Iostream &ios, long label = 0) {
  (void)l4_ipc_reply(ios.utcb(), ios.reply_tag(label), L4_IPC_SEND_TIMEOUT_0);
}

// The caller's own agent, with a reference, or null.
qVzor *caller_agent(const Caller &c) {
  if (c.task == nullptr) return nullptr;
  return Global::zor_list.find_acquire(c.uuid, [&c](qVzor &a) { return a.task() == c.task && a.try_get(); });
}

long open_bridge(const Caller &c, const TEE_UUID &source, const TEE_UUID &target, L4::Ipc::Iostream &ios) {
  qVzor *const src = c.task != nullptr && zor::uuid_equal(source, c.uuid) ? caller_agent(c) : nullptr;
  if (src == nullptr) {
    MGR_ERR("unable to find source ZOR.\n\n");
    return -L4_EINVAL;
  }
  // This request's reference; a new agent also gets its keep-alive one.
  qVzor *tgt = qVzor::find_or_create(target);
  if (tgt == nullptr || tgt->target_gone()) {
    TEE_Result const why = tgt == nullptr ? TEE_ERROR_ITEM_NOT_FOUND : TEE_ERROR_TARGET_DEAD;
    MGR_ERR("failed (%x) to create ZOR\n\n", why);
    if (tgt != nullptr) tgt->put();
    ios << why;
    reply_now(ios, -L4_EIO);
    src->put();
    return -L4_ENOREPLY;
  }

  auto *b = new (std::nothrow) Zor_bridge(src, tgt, src->task(), tgt->task());
  std::uint32_t id = 0;
  if (b != nullptr) {
    tgt->get();  // the bridge's reference
    ToolBox::Pthread_guard g2(Global::zor_bridge_list.lock2());
    id = Global::zor_bridge_list.insert_new_id(b, Global::ids);
  }
  if (id == 0) {
    MGR_ERR("failed to make a bridge\n\n");
    if (b != nullptr) {
      delete b;
      tgt->put();
    }
    tgt->put();
    src->put();
    return -L4_ENOMEM;
  }
  // The target's control gate without S: the caller may call it, but not
  // bind, relabel or stop it.
  ios << static_cast<std::uint64_t>(id) << L4::Ipc::Snd_fpage::obj(tgt->gate(), L4_CAP_FPAGE_RW, 0);
  reply_now(ios);
  tgt->put();
  src->put();
  return -L4_ENOREPLY;
}

long close_bridge(const Caller &c, std::uint64_t handle) {
  Zor_bridge *b = nullptr;
  if (c.task != nullptr && handle != 0 && handle <= 0xffffffffu) {
    // Found and unlinked in one hold, against the other removers.
    ToolBox::Pthread_guard g2(Global::zor_bridge_list.lock2());
    Zor_bridge *const f = Global::zor_bridge_list.find(static_cast<unsigned>(handle));
    if (f != nullptr && f->source_task == c.task && Global::zor_bridge_list.remove(f)) b = f;
  }
  if (b == nullptr) {
    MGR_ERR("can't find bridge by id(%x)\n\n", static_cast<unsigned>(handle));
    return -L4_ENOENT;
  }
  qVzor *const t = b->target;
  delete b;
  t->put();  // may stop the target, on this thread
  return 0;
}

long find_driver(std::uint32_t id, L4::Ipc::Iostream &ios) {
  TEE_UUID found{};
  qVzor *const a = Global::zor_list.find_if([&](qVzor &x) {
    zor::Ta_config const &cfg = x.task()->config();
    if (cfg.ta_type != zor::kTaTypeDriver || cfg.ta_id != id || x.target_gone()) return false;
    found = x.uuid();
    return true;
  });
  if (a == nullptr) return -L4_ENOENT;
  ios.put(found);
  return 0;
}

long get_ta_service(const Caller &c, const TEE_UUID &uuid, L4::Ipc::Iostream &ios) {
  if (c.task == nullptr || c.ta_type != zor::kTaTypeDriver) return -L4_ENOENT;
  qVzor *const t = qVzor::find_get(uuid);
  if (t == nullptr) {
    MGR_ERR("unable to find TA\n\n");
    return -L4_ENOENT;
  }
  // Only a TA that holds a bridge to the calling driver.
  bool const bridged = Global::zor_bridge_list.find_if([&](Zor_bridge &b) {
    return b.source == t && b.target_task == c.task;
  }) != nullptr;
  L4::Cap<void> const svc = bridged && !t->target_gone() ? t->task()->ta_service_gate() : L4::Cap<void>();
  if (!svc.is_valid()) {
    t->put();
    return -L4_ENOENT;
  }
  ios << L4::Ipc::Snd_fpage::obj(svc, L4_CAP_FPAGE_RWS, 0);
  reply_now(ios);  // the reference is held until the gate has gone out
  t->put();
  return -L4_ENOREPLY;
}

// Who may do what follows from the gate (Caller), not from the sender's
// rights: every gate is handed out without S.
int Mgr_gate::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  collect_graveyard(this);
  // A copy: the gate may be withdrawn while the request runs.
  Caller const c = dead.load(std::memory_order_acquire) ? Caller{} : caller_;
  zor::Zor_mgr_request rq;
  (void)zor::read_request(ios, rq);  // a message without words is opcode 0
  switch (rq.op) {
    case ZOR_MGR_OPEN_BRIDGE:
      return static_cast<int>(open_bridge(c, zor::uuid_at(rq, 0), zor::uuid_at(rq, 2), ios));
    case ZOR_MGR_CLOSE_BRIDGE:
      return static_cast<int>(close_bridge(c, rq.w[0]));
    case ZOR_MGR_FIND_DRIVER:
      return static_cast<int>(find_driver(rq.pad, ios));  // the id is the u32 at 4
    case ZOR_MGR_GET_TA_SERVICE:
      return static_cast<int>(get_ta_service(c, zor::uuid_at(rq, 0), ios));
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace

void release_bridges_of(qVzor *source) {
  Zor_bridge *chain = nullptr;
  (void)Global::zor_bridge_list.remove_if([source](Zor_bridge &b) { return b.source == source; },
                                          [&chain](Zor_bridge &b) {
                                            b.next_released = chain;
                                            chain = &b;
                                          });
  // Lock 2 is given back: a target torn down here walks the bridges itself.
  while (chain != nullptr) {
    Zor_bridge *const next = chain->next_released;
    qVzor *const t = chain->target;
    delete chain;
    t->put();
    chain = next;
  }
}

L4::Cap<void> Zor_manager_server::instance() {
  ToolBox::Pthread_guard g(g_instance);
  Service &s = service();
  if (s.shared_gate.is_valid()) return s.shared_gate;
  s.server.start();  // once; later calls only retry the registration
  L4::Cap<void> const gate = s.server.registry()->register_obj(&s.shared);
  if (!gate.is_valid()) throw L4::Out_of_memory("registering ta_manager");
  s.shared_gate = gate;
  return gate;
}

L4::Cap<void> ta_manager_gate_for(ZorLoader::App_task *task) {
  if (task == nullptr) return L4::Cap<void>::invalid();
  try {
    (void)Zor_manager_server::instance();
  } catch (L4::Runtime_error const &e) {
    MGR_ERR("ta_manager service unavailable (%ld)\n", e.err_no());
    return L4::Cap<void>::invalid();
  } catch (...) {
    MGR_ERR("ta_manager service unavailable\n");
    return L4::Cap<void>::invalid();
  }
  Service &s = service();
  ToolBox::Pthread_guard g(g_gates);
  for (Mgr_gate *x = s.live; x != nullptr; x = x->next)
    if (x->owner() == task) return x->obj_cap();  // one gate per task record
  Caller c;
  c.task = task;
  c.uuid = task->config().uuid;
  c.ta_type = task->config().ta_type;
  auto *gate = new (std::nothrow) Mgr_gate(c);
  if (gate == nullptr) return L4::Cap<void>::invalid();
  L4::Cap<void> const cap = s.server.registry()->register_obj(gate);
  if (!cap.is_valid()) {
    MGR_ERR("failed to register a ta_manager gate\n");
    delete gate;
    return L4::Cap<void>::invalid();
  }
  gate->next = s.live;
  s.live = gate;
  return cap;
}

void drop_ta_manager_gate(ZorLoader::App_task *task) {
  if (task == nullptr) return;
  Service &s = service();
  bool withdrawn = false;
  {
    ToolBox::Pthread_guard g(g_gates);
    for (Mgr_gate **pp = &s.live; *pp != nullptr; pp = &(*pp)->next) {
      Mgr_gate *const x = *pp;
      if (x->owner() != task) continue;
      *pp = x->next;
      x->dead.store(true, std::memory_order_release);
      // Deletes the gate and revokes the TA's copy.
      (void)s.server.registry()->unregister_obj(x);
      x->next = s.graveyard;
      s.graveyard = x;
      withdrawn = true;
      break;
    }
  }
  if (!withdrawn) return;
  if (t_serving != nullptr) {
    // The service's own thread, inside a request: only that request's gate
    // may still be in use.
    collect_graveyard(t_serving);
    return;
  }
  L4::Cap<void> gate;
  {
    ToolBox::Pthread_guard g(g_instance);
    gate = s.shared_gate;
  }
  if (!gate.is_valid()) return;
  // A busy service collects at its next request instead.
  l4_utcb_t *const u = l4_utcb();
  const l4_umword_t saved = u->mrs.mr[0];
  u->mrs.mr[0] = kCollectOp;
  (void)l4_ipc_send(gate.cap(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0);
  u->mrs.mr[0] = saved;
}

}  // namespace ZorMgmt
