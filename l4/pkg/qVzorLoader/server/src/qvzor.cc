// The loaded-TA agent: creation (launch and parameter buffer) and teardown
// (stop, with a kill when the TA does not stop by itself).
#include "qvzor.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <ta_config.h>
#include <zor_control.h>
#include <zor_log.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/sys/task>

#include "app_task.h"
#include "global.h"
#include "launch.h"
#include "zor_bridge.h"

namespace ZorMgmt {

namespace {

// How long a new TA may take to hand out its parameter buffer.
constexpr std::uint64_t kGetBufferTimeoutUs = 5'000'000;
// Stop: PUT_BUFFER and QUIT are bounded so that a TA that answers neither
// costs little more than the exit wait of about one second.
constexpr std::uint64_t kPutBufferTimeoutUs = 200'000;
constexpr std::uint64_t kQuitTimeoutUs = 100'000;

l4_timeout_t both_us(std::uint64_t us) {
  std::uint16_t const t = l4_timeout_rel_us(us);
  return l4_timeout(t, t);
}

// The loader's own copy of a gate, with the rights it has (S included).
L4::Cap<void> copy_cap(L4::Cap<void> src) {
  if (!src.is_valid()) throw L4::Runtime_error(-L4_EINVAL, "no tee_server gate");
  L4::Cap<void> const dst = L4Re::Util::cap_alloc.alloc<void>();
  if (!dst.is_valid()) throw L4::Out_of_memory("allocating gate cap");
  l4_msgtag_t const t = L4Re::Env::env()->task()->map(L4Re::This_task, src.fpage(L4_CAP_FPAGE_RWSD),
                                                      l4_map_obj_control(dst.cap(), 0));
  long const err = l4_error(t);
  if (err < 0) {
    L4Re::Util::cap_alloc.free(dst);
    throw L4::Runtime_error(err, "copying tee_server gate");
  }
  return dst;
}

// ZOR_CTRL_GET_BUFFER with two receive windows and a bounded wait, then
// the attach. Throws on failure; nothing is left behind then.
zor::Zor_ipc_buffer *get_buffer(L4::Cap<void> gate) {
  auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  auto sem = L4Re::Util::cap_alloc.alloc<L4::Semaphore>();
  if (!ds.is_valid() || !sem.is_valid()) {
    L4Re::Util::cap_alloc.free(ds);
    L4Re::Util::cap_alloc.free(sem);
    throw L4::Out_of_memory("allocating buffer caps");
  }
  l4_utcb_t *const u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = ds.cap() | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = sem.cap() | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[2] = 0;
  u->mrs.mr[0] = zor::ZOR_CTRL_GET_BUFFER;
  l4_msgtag_t const t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, 1, 0, 0), both_us(kGetBufferTimeoutUs));
  long const err = l4_error_u(t, u);
  unsigned const items = t.has_error() ? 0 : t.items();
  u->brs.br[0] = 0;  // windows persist: close them again
  auto drop_both = [&] {
    L4Re::Util::cap_alloc.free(ds, L4Re::This_task);
    L4Re::Util::cap_alloc.free(sem, L4Re::This_task);
  };
  if (err != 0 || items < 2) {
    drop_both();
    throw L4::Runtime_error(err != 0 ? err : -L4_EINVAL, "GET_BUFFER");
  }
  long const size = ds->size();
  l4_addr_t addr = 0;
  long const r = size > 0
                     ? L4Re::Env::env()->rm()->attach(&addr, static_cast<unsigned long>(size),
                                                      L4Re::Rm::F::Search_addr | L4Re::Rm::F::RW, ds, 0, 12)
                     : (size < 0 ? size : -L4_EINVAL);
  if (r < 0) {
    drop_both();
    throw L4::Runtime_error(r, "attaching parameter buffer");
  }
  return new zor::Zor_ipc_buffer{1, addr, static_cast<std::uint64_t>(size), ds, sem};
}

}  // namespace

qVzor::qVzor(const TEE_UUID &uuid, ZorLoader::App_task *task)
    : ToolBox::DictItem<TEE_UUID>(uuid), task_(task) {
  task_->add_ref();
}

qVzor *qVzor::create(const TEE_UUID &uuid) {
  ZorLoader::App_task *const task = ZorLoader::launch(uuid);  // the launch's reference
  if (task == nullptr) return nullptr;
  qVzor *a = nullptr;
  try {
    a = new qVzor(uuid, task);
    a->set_gate(copy_cap(task->tee_server_gate()));
    a->set_buffer(get_buffer(a->gate()));
  } catch (L4::Runtime_error const &e) {
    ZOR_ERR("zor", "L4 Runtime error:\n\n");
    qv_pf_log_msg(QV_LOG_ERROR, "%s (%ld)\n", e.str(), e.err_no());
  } catch (...) {
    ZOR_ERR("zor", "Unknown Exception\n\n");
  }
  if (a == nullptr || a->buffer() == nullptr) {
    // The task is ended here (its storage registrations withdrawn), and the
    // half-made agent goes without any control request.
    task->cleanup();
    if (a != nullptr) {
      a->half_made_ = true;
      delete a;
    }
    task->drop_ref();
    return nullptr;
  }
  a->set_users(1);  // the caller's, held before anyone can find the agent
  a->inserted_ = Global::zor_list.insert(a);
  task->drop_ref();  // the agent keeps its own
  return a;
}

qVzor *qVzor::find_get(const TEE_UUID &uuid) {
  return Global::zor_list.find_acquire(uuid, [](qVzor &a) { return a.try_get(); });
}

namespace {

// UUIDs whose agent is being created, so that a second creator of the same
// UUID waits for the first and then finds its agent.
class Creating {
 public:
  // Blocks while `uuid` is being created by another thread, then marks
  // it as being created by the caller.
  void enter(const TEE_UUID &uuid) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return !contains(uuid); });
    uuids_.push_back(uuid);
  }
  void leave(const TEE_UUID &uuid) {
    {
      std::lock_guard<std::mutex> g(lock_);
      for (auto it = uuids_.begin(); it != uuids_.end(); ++it)
        if (std::memcmp(&*it, &uuid, sizeof uuid) == 0) {
          uuids_.erase(it);
          break;
        }
    }
    cv_.notify_all();
  }

 private:
  bool contains(const TEE_UUID &uuid) const {
    for (const TEE_UUID &u : uuids_)
      if (std::memcmp(&u, &uuid, sizeof uuid) == 0) return true;
    return false;
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<TEE_UUID> uuids_;  // guarded by lock_; a few at most
};

Creating g_creating;

// find_get, with an agent whose TA has exited retired and not returned.
qVzor *find_running(const TEE_UUID &uuid) {
  qVzor *a = qVzor::find_get(uuid);
  if (a != nullptr && a->retire_if_gone()) {
    a->put();
    a = nullptr;
  }
  return a;
}

}  // namespace

qVzor *qVzor::find_or_create(const TEE_UUID &uuid) {
  if (qVzor *a = find_running(uuid)) return a;
  g_creating.enter(uuid);
  qVzor *a = find_running(uuid);  // made while this thread waited
  if (a == nullptr) {
    a = create(uuid);
    if (a != nullptr && a->should_keep_alive()) a->get();  // the keep-alive reference
  }
  g_creating.leave(uuid);
  return a;
}

bool qVzor::retire_if_gone() {
  if (!task_->ended()) return false;
  if (Global::zor_list.remove(this) && task_->state() != ZorLoader::App_exited) {
    // Ended without its exit report (killed from outside): what the exit
    // report would have done happens now.
    qv_pf_log_msg(QV_LOG_WARN, "ZOR[%s] ended without exit report; retired\n", zor::uuid_hex(uuid()).data());
    task_->cleanup();
  }
  if (should_keep_alive()) (void)give_up_keep_alive();
  return true;
}

bool qVzor::should_keep_alive() {
  return zor::keep_alive(task_->config());
}

bool qVzor::target_gone() const {
  return task_->state() == 2;
}

void qVzor::stop() {
  if (task_->ended()) return;  // exited or ended: no request, no wait
  l4_utcb_t *const u = l4_utcb();
  if (gate().is_valid()) {
    u->mrs.mr[0] = zor::ZOR_CTRL_PUT_BUFFER;
    (void)l4_ipc_call(gate().cap(), u, l4_msgtag(0, 1, 0, 0), both_us(kPutBufferTimeoutUs));
    u->mrs.mr[0] = zor::ZOR_CTRL_QUIT;
    (void)l4_ipc_send(gate().cap(), u, l4_msgtag(0, 1, 0, 0), both_us(kQuitTimeoutUs));
  }
  if (task_->wait_exit() == 16) {
    qv_pf_log_msg(QV_LOG_WARN, "ZOR[%s] not responses to QUIT cmd, kill it...\n\n",
                  zor::uuid_hex(uuid()).data());
    task_->cleanup();
  }
}

qVzor::~qVzor() {
  if (inserted_) (void)Global::zor_list.remove(this);
  if (!half_made_) {
    release_bridges_of(this);
    stop();
  }
  L4Re::Util::cap_alloc.free(gate(), L4Re::This_task);
  set_gate(L4::Cap<void>::invalid());
  task_->drop_ref();
  // The base releases the buffer record (detach, both slots).
}

}  // namespace ZorMgmt
