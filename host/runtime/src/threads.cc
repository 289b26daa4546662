// Every pthread of a task has a kernel thread. pthread_create is
// interposed: the creator allocates a slot, has the factory create a
// kernel thread in it, asks the kernel for a connection bound to that
// thread, and starts the real pthread on a trampoline that installs the
// connection. When the pthread ends its connection is closed (the kernel
// sees the thread die) and its slot is queued; the next pthread_create or
// pthread_join of a thread with a connection unmaps the dead thread's
// capability and frees the slot. (The ending thread cannot do that itself:
// unmapping its own capability would delete the kernel thread it is
// making the call with.)
//
// Lock order: g_registry.lock, then nothing; g_reap.lock, then nothing.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include <host_runtime/adopt.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

#include "connection.h"
#include "diag.h"
#include "process.h"
#include "sys.h"
#include "threads.h"

namespace host_runtime {

namespace {

using Create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using Join_fn = int (*)(pthread_t, void **);

template <typename Fn>
Fn next_symbol(std::atomic<Fn> &cache, const char *name) noexcept {
  Fn f = cache.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!f) fatal("the C library's thread functions are not reachable");
    cache.store(f, std::memory_order_release);
  }
  return f;
}

constinit std::atomic<Create_fn> g_real_create{nullptr};
constinit std::atomic<Join_fn> g_real_join{nullptr};

Create_fn real_create() noexcept {
  return next_symbol(g_real_create, "pthread_create");
}
Join_fn real_join() noexcept {
  return next_symbol(g_real_join, "pthread_join");
}

// What a creator hands to the pthread it starts. Owned by both until each
// is done with it (refs).
struct Start_record {
  void *(*fn)(void *);
  void *arg;
  int fd;
  l4_cap_idx_t cap;    // guarded by Registry::lock once the thread runs
  bool ended = false;  // guarded by Registry::lock
  std::atomic<int> refs{2};
};

void release(Start_record *r) noexcept {
  if (r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
}

struct Registry {
  std::mutex lock;
  std::unordered_map<pthread_t, l4_cap_idx_t> caps;  // guarded by lock
};

Registry &registry() noexcept {
  static Registry *r = new Registry;  // never destroyed: threads end after exit handlers
  return *r;
}

struct Reap_list {
  std::mutex lock;
  std::vector<l4_cap_idx_t> caps;  // guarded by lock
  std::atomic<unsigned> pending{0};
};

Reap_list &reap_list() noexcept {
  static Reap_list *r = new Reap_list;
  return *r;
}

constinit std::atomic<unsigned> g_live_threads{0};

void queue_dead_thread(l4_cap_idx_t cap) noexcept {
  Reap_list &r = reap_list();
  std::lock_guard<std::mutex> g(r.lock);
  try {
    r.caps.push_back(cap);
    r.pending.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    Diag_line().str("cannot queue the slot of ended thread ").hex(cap).str("; it stays allocated").emit();
  }
}

// Drops the calling thread's connection; a kernel thread the runtime made
// for it goes to the reap queue.
void drop_connection() noexcept {
  Thread_state &ts = thread_state();
  if (!ts.connected) return;
  const bool owned = ts.owns_slot;
  const l4_cap_idx_t cap = ts.cap;
  const int fd = uninstall_connection();
  if (fd >= 0) close(fd);
  if (owned) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
    queue_dead_thread(cap);
  }
}

bool is_process_main_thread() noexcept {
  return gettid() == getpid();
}

// What must happen when a pthread with a connection ends. Run by a
// thread-specific-data destructor: after the thread's thread_local
// destructors (which may still make IPC), and not at exit(), where the
// exit report still needs the connection.
struct Thread_end {
  Start_record *rec;
  bool armed;
};

constinit thread_local Thread_end t_end __attribute__((tls_model("initial-exec"))) = {nullptr, false};

pthread_key_t g_end_key;
pthread_once_t g_end_once = PTHREAD_ONCE_INIT;
constinit bool g_end_key_ok = false;

void run_thread_end(void *p) {
  auto *e = static_cast<Thread_end *>(p);
  if (!e->armed) return;
  e->armed = false;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.caps.erase(pthread_self());
    if (e->rec) e->rec->ended = true;
  }
  drop_connection();
  if (e->rec) release(e->rec);
  e->rec = nullptr;
}

void arm_thread_end() noexcept {
  pthread_once(&g_end_once, [] { g_end_key_ok = pthread_key_create(&g_end_key, run_thread_end) == 0; });
  t_end.armed = true;
  if (!g_end_key_ok || pthread_setspecific(g_end_key, &t_end) != 0)
    Diag_line().str("cannot watch for the end of this thread; its connection stays open").thread().emit();
}

// Keeps the caller's UTCB across the runtime's own IPC inside a libc call.
class Utcb_keeper {
 public:
  explicit Utcb_keeper(l4_utcb_t *u) noexcept : u_(u) { memcpy(&saved_, u, sizeof saved_); }
  ~Utcb_keeper() { memcpy(u_, &saved_, sizeof saved_); }
  Utcb_keeper(const Utcb_keeper &) = delete;
  Utcb_keeper &operator=(const Utcb_keeper &) = delete;

 private:
  l4_utcb_t *u_;
  l4_utcb_t saved_;
};

bool can_make_ipc() noexcept {
  const Thread_state &ts = thread_state();
  return ts.connected && !ts.lost;
}

void *trampoline(void *p) {
  auto *rec = static_cast<Start_record *>(p);
  t_end.rec = rec;
  arm_thread_end();
  if (install_connection(rec->fd, rec->cap, true) != 0) {
    Diag_line()
        .str("no reply buffer for new thread ")
        .hex(rec->cap)
        .str("; it runs without a kernel thread")
        .emit();
    close(rec->fd);
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
    queue_dead_thread(rec->cap);
  }
  return rec->fn(rec->arg);
}

int create_task_thread(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) noexcept {
  const l4re_env_t *env = l4re_env();
  const l4_cap_idx_t cap = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(cap)) {
    Diag_line().str("pthread_create: no capability slot left").thread().emit();
    return EAGAIN;
  }
  const l4_msgtag_t tag = l4_factory_create_thread(env->factory, cap);
  if (tag.has_error() || tag.label() < 0) {
    Diag_line()
        .str("pthread_create: the factory refused a thread (")
        .dec(l4_error(tag))
        .str(")")
        .thread()
        .emit();
    if (tag.has_error())
      l4re_util_cap_free_um(cap);  // unknown whether the slot got filled
    else
      l4re_util_cap_free(cap);
    return EAGAIN;
  }
  const int fd = sys_thread_connect(cap);
  if (fd < 0) {
    l4re_util_cap_free_um(cap);
    return EAGAIN;
  }
  auto *rec = new (std::nothrow) Start_record{fn, arg, fd, cap};
  if (!rec) {
    close(fd);
    l4re_util_cap_free_um(cap);
    return EAGAIN;
  }
  g_live_threads.fetch_add(1, std::memory_order_relaxed);
  const int rc = real_create()(t, attr, trampoline, rec);
  if (rc != 0) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
    close(fd);
    l4re_util_cap_free_um(cap);
    delete rec;
    return rc;
  }
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!rec->ended) {
      try {
        r.caps[*t] = rec->cap;
      } catch (...) {
        // pthread_l4_cap will not know this thread; it still works.
      }
    }
  }
  release(rec);
  return 0;
}

}  // namespace

void register_self(l4_cap_idx_t cap) noexcept {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  try {
    r.caps[pthread_self()] = cap;
  } catch (...) {
  }
  if (t_end.rec) t_end.rec->cap = cap;
}

void unregister_self() noexcept {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.caps.erase(pthread_self());
}

int adopt_thread(int fd, l4_cap_idx_t cap) noexcept {
  if (fd < 0) return -L4_EINVAL;
  drop_connection();
  const int rc = install_connection(fd, cap, false);
  if (rc != 0) return rc;
  if (!is_process_main_thread() && !t_end.armed) arm_thread_end();
  register_self(cap);
  return 0;
}

}  // namespace host_runtime

using namespace host_runtime;

extern "C" {

int pthread_create(pthread_t *__restrict t, const pthread_attr_t *__restrict attr, void *(*fn)(void *),
                   void *__restrict arg) noexcept {
  if (!can_make_ipc() || !process().is_task.load(std::memory_order_acquire))
    return real_create()(t, attr, fn, arg);
  Utcb_keeper keep(&thread_state().utcb);
  host_runtime_reap_threads();
  return create_task_thread(t, attr, fn, arg);
}

int pthread_join(pthread_t t, void **ret) {
  const int rc = real_join()(t, ret);
  if (rc == 0 && reap_list().pending.load(std::memory_order_relaxed) && can_make_ipc()) {
    Utcb_keeper keep(&thread_state().utcb);
    host_runtime_reap_threads();
  }
  return rc;
}

int host_runtime_pthread_create_plain(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *),
                                      void *arg) noexcept {
  return real_create()(thread, attr, fn, arg);
}

void host_runtime_reap_threads(void) noexcept {
  if (!can_make_ipc()) return;
  Reap_list &r = reap_list();
  if (!r.pending.load(std::memory_order_relaxed)) return;
  std::vector<l4_cap_idx_t> caps;
  {
    std::lock_guard<std::mutex> g(r.lock);
    caps.swap(r.caps);
    r.pending.store(0, std::memory_order_relaxed);
  }
  for (l4_cap_idx_t c : caps)
    l4re_util_cap_free_um(c);
}

unsigned host_runtime_live_threads(void) noexcept {
  return g_live_threads.load(std::memory_order_relaxed);
}

int host_runtime_adopt_thread(int fd, l4_cap_idx_t thread_cap) noexcept {
  return adopt_thread(fd, thread_cap);
}

int host_runtime_release_thread(void) noexcept {
  Thread_state &ts = thread_state();
  if (!ts.connected) return -1;
  if (ts.owns_slot) {
    // A kernel thread the runtime made: keep ownership rules simple and
    // let the caller have only connections it gave us.
    return -1;
  }
  unregister_self();
  return uninstall_connection();
}

l4_cap_idx_t l4re_this_thread_cap() noexcept {
  const Thread_state &ts = thread_state();
  return ts.connected ? ts.cap : L4_INVALID_CAP;
}

l4_cap_idx_t pthread_l4_cap(pthread_t t) noexcept {
  if (pthread_equal(t, pthread_self())) return l4re_this_thread_cap();
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.caps.find(t);
  return it == r.caps.end() ? L4_INVALID_CAP : it->second;
}

}  // extern "C"
