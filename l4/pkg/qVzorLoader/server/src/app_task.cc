#include "app_task.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>

#include <l4/re/protocols.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <qv_pf_log.h>
#include <qv_sst.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/factory>
#include <l4/sys/meta>

#include "zor_manager.h"

namespace ZorLoader {

namespace {

constexpr unsigned kKindBit[2] = {1u << sst::Client_rpmb, 1u << sst::Client_file};
constexpr std::uint64_t kSchedMaxPrio = 0xa0;
constexpr std::uint64_t kSchedBasePrio = 0x90;

// Storage registrations held, per UUID key, by all records together.
struct Storage_book {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, unsigned> held;  // guarded by lock
};
Storage_book &storage_book() {
  static Storage_book *b = new Storage_book;  // used until the program ends
  return *b;
}
std::string book_key(const TEE_UUID &u) {
  return zor::uuid_hex(u).data();
}

void book_add(const TEE_UUID &u, unsigned n) {
  if (!n) return;
  Storage_book &b = storage_book();
  std::lock_guard<std::mutex> g(b.lock);
  b.held[book_key(u)] += n;
}
void book_remove(const TEE_UUID &u, unsigned n) {
  if (!n) return;
  Storage_book &b = storage_book();
  {
    std::lock_guard<std::mutex> g(b.lock);
    auto it = b.held.find(book_key(u));
    if (it == b.held.end()) return;
    it->second = it->second > n ? it->second - n : 0;
    if (!it->second) b.held.erase(it);
  }
  b.changed.notify_all();
}

template <typename T>
Cap_ref<T> take_slot(const char *what) {
  Cap_ref<T> c = Cap_ref<T>::alloc();
  if (!c) throw L4::Runtime_error(-L4_ENOMEM, what);
  return c;
}

// The failure of an object creation: the failed IPC's error or the
// factory's negative result, with the step's text.
void check_create(long r, const char *what) {
  if (r < 0) throw L4::Runtime_error(r, what);
}

unsigned popcount(unsigned v) {
  return unsigned(__builtin_popcount(v));
}

}  // namespace

App_task::App_task(L4Re::Util::Object_registry *registry) : registry_(registry) {
  task_ = take_slot<L4::Task>("allocating task cap");
  thread_ = take_slot<L4::Thread>("allocating thread cap");
  tee_server_ = take_slot<void>("allocating ipc gate cap");
  ta_service_ = take_slot<void>("allocating ipc gate cap");
  rm_ = take_slot<void>("allocating region-map cap");
  log_ = take_slot<void>("allocating log cap");
  sched_ = take_slot<void>("allocating scheduler cap");
  sst_vfs_ = take_slot<void>("allocating vfs cap");
  sst_rpmb_ = take_slot<void>("allocating rpmb cap");

  const L4Re::Env *e = L4Re::Env::env();
  L4::Cap<L4::Meta> ma(e->mem_alloc().cap());
  l4_msgtag_t t = ma->supports(L4_PROTO_FACTORY);
  user_factory_ =
      (!t.has_error() && t.label() == 1) ? L4::Cap<void>(e->mem_alloc().cap()) : L4::Cap<void>::invalid();
  kernel_factory_ = L4::Cap<void>(e->factory().cap());
  if (sem_init(&exit_sem_, 0, 0) != 0) throw L4::Runtime_error(-L4_ENOMEM, "exit semaphore");
  if (!registry_ || !registry_->register_obj(this).is_valid()) {
    sem_destroy(&exit_sem_);
    throw L4::Runtime_error(-L4_ENOMEM, "registering task record");
  }
  registered_ = true;
}

App_task::~App_task() {
  {
    std::lock_guard<std::mutex> g(cleanup_lock_);
    cleanup_locked();
  }
  sem_destroy(&exit_sem_);
}

void App_task::add_ref() {
  refs_.fetch_add(1, std::memory_order_relaxed);
}

void App_task::drop_ref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool App_task::mark_started() {
  unsigned expected = App_created;
  return state_.compare_exchange_strong(expected, App_started, std::memory_order_acq_rel);
}

void App_task::prepare_task() {
  check_create(L4Re::Factory_call(user_factory_, L4RE_PROTO_RM, rm_.get()).call(),
               "allocating new region map");
  for (Cap_ref<void> *g : {&tee_server_, &ta_service_})
    check_create(l4_error(l4_factory_create_gate(kernel_factory_.cap(), g->cap(), L4_INVALID_CAP, 0)),
                 "allocating new ipc gate");
  std::string tag(zor::log_tag(config_));
  check_create(L4Re::Factory_call(user_factory_, L4_PROTO_LOG, log_.get()).text(tag.c_str()).text("B").call(),
               "allocating new log");
  check_create(L4Re::Factory_call(user_factory_, L4_PROTO_SCHEDULER, sched_.get())
                   .number(kSchedMaxPrio)
                   .number(kSchedBasePrio)
                   .call(),
               "allocating new scheduler");
  static_caps_ = find_static_caps(config_.uuid);
  qv_pf_log_msg(QV_LOG_DETAIL, "ta_flags=%d\n", int(config_.ta_flags));
  if (!zor::registers_as_app(config_)) return;
  register_storage();
}

void App_task::register_storage() {
  std::lock_guard<std::mutex> g(cleanup_lock_);
  const TEE_UUID &u = config_.uuid;
  file_registered_ = true;
  if (config_.rpmb_size == 0) {
    if (sst_register_client(u, sst::Client_file, 0, ta_service_.get(), sst_vfs_.get()) == 0)
      held_kinds_ |= kKindBit[sst::Client_file];
  } else {
    int r_rpmb =
        sst_register_client(u, sst::Client_rpmb, config_.rpmb_size, ta_service_.get(), sst_rpmb_.get());
    if (r_rpmb >= 0) {
      rpmb_registered_ = true;
      held_kinds_ |= kKindBit[sst::Client_rpmb];
    }
    int r_file = sst_register_client(u, sst::Client_file, 0, ta_service_.get(), sst_vfs_.get());
    if (r_file == 0) held_kinds_ |= kKindBit[sst::Client_file];
    if (r_rpmb != 0 && r_file != 0) file_registered_ = rpmb_registered_ = false;
  }
  book_add(u, popcount(held_kinds_));
}

void App_task::withdraw_storage() {
  if (withdrawn_) return;
  withdrawn_ = true;
  const TEE_UUID &u = config_.uuid;
  if (rpmb_registered_) (void)sst_unregister_client(u, sst::Client_rpmb);
  if (file_registered_) (void)sst_unregister_client(u, sst::Client_file);
  book_remove(u, popcount(held_kinds_));
  held_kinds_ = 0;
}

// The memory allocator of this platform has no per-client accounting to
// close, so no message goes to the user factory here.
void App_task::cleanup_locked() {
  withdraw_storage();
  // The task slot goes first and everywhere: that ends the task.
  if (task_) {
    L4Re::Util::cap_alloc.free(task_.release(), L4Re::This_task);
  }
  thread_.reset();
  rm_.reset();
  log_.reset();
  sched_.reset();
  tee_server_.reset();
  ta_service_.reset();
  sst_vfs_.reset();
  sst_rpmb_.reset();
  if (!manager_gate_dropped_) {
    manager_gate_dropped_ = true;
    ZorMgmt::drop_ta_manager_gate(this);
  }
  if (registered_) {
    registered_ = false;
    (void)registry_->unregister_obj(this);
  }
}

void App_task::cleanup() {
  std::lock_guard<std::mutex> g(cleanup_lock_);
  cleanup_locked();
}

int App_task::dispatch(unsigned long, L4::Ipc::Iostream &ios) {
  if (ios.label() != L4RE_PROTO_PARENT) return -L4_EBADPROTO;
  std::uint32_t op = 0;
  std::uint64_t sig = 0, value = 0;
  ios >> op;
  if (op != 0) return -L4_ENOSYS;
  ios >> sig >> value;
  if (sig != 0) return 0;
  // The task has ended: clean up and post the exit, all under the lock,
  // and touch the record no more after it.
  std::lock_guard<std::mutex> g(cleanup_lock_);
  exit_value_.store(value, std::memory_order_release);
  state_.store(App_exited, std::memory_order_release);
  cleanup_locked();
  sem_post(&exit_sem_);
  return -L4_ENOREPLY;
}

bool App_task::ended() {
  if (state() == App_exited || ended_seen_.load(std::memory_order_acquire)) return true;
  if (state() != App_started) return false;
  std::lock_guard<std::mutex> g(cleanup_lock_);
  // Label 0: the slot names no live task (an IPC error says nothing).
  const bool gone =
      !task_ || l4_error(L4Re::Env::env()->task()->cap_valid(task_.get())) == 0 || state() == App_exited;
  if (gone) ended_seen_.store(true, std::memory_order_release);
  return gone;
}

int App_task::wait_exit() {
  if (exit_seen_.load(std::memory_order_acquire)) return 0;
  for (int i = 0; i < 1000; ++i) {
    if (sem_trywait(&exit_sem_) == 0) {
      exit_seen_.store(true, std::memory_order_release);
      return 0;
    }
    usleep(1000);
  }
  return 16;
}

unsigned App_task::storage_held(const TEE_UUID &uuid) {
  Storage_book &b = storage_book();
  std::lock_guard<std::mutex> g(b.lock);
  auto it = b.held.find(book_key(uuid));
  return it == b.held.end() ? 0 : it->second;
}

bool App_task::wait_storage_released(const TEE_UUID &uuid, unsigned ms) {
  Storage_book &b = storage_book();
  std::unique_lock<std::mutex> g(b.lock);
  std::string key = book_key(uuid);
  return b.changed.wait_for(g, std::chrono::milliseconds(ms),
                            [&] { return b.held.find(key) == b.held.end(); });
}

}  // namespace ZorLoader
