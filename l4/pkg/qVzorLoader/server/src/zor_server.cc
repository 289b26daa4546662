// The loader's server-loop threads.
#include "zor_server.h"

#include <semaphore.h>

#include <cerrno>

#include <toolbox/pthread_guard.h>
#include <l4/cxx/exceptions>
#include <l4/re/env>
#include <l4/re/util/object_registry>

namespace ZorLoader {

namespace {

// Handed to the new thread; lives on the starter's stack until the thread
// has opened `ready` (its last access).
struct Start_args {
  Server *self;
  sem_t ready;  // opened by the new thread: a semaphore, not a mutex
};

}  // namespace

void *Server::body(void *arg) {
  auto *a = static_cast<Start_args *>(arg);
  Server *const s = a->self;
  // Bound to this thread's UTCB and capability and to the environment's
  // factory; lives as long as the thread, that is, for the run.
  auto *rs = new L4Re::Util::Registry_server<>(L4::Thread::self(), L4Re::Env::env()->factory());
  s->thread_ = L4::Thread::self();
  s->registry_.store(rs->registry(), std::memory_order_release);
  sem_post(&a->ready);  // last access to *a
  rs->loop();
}

void Server::start() {
  ToolBox::Pthread_guard g(start_lock_);
  if (started()) return;
  Start_args a{this, {}};
  sem_init(&a.ready, 0, 0);
  int const r = pthread_create(&pthread_, nullptr, &Server::body, &a);
  if (r != 0) {
    sem_destroy(&a.ready);
    throw L4::Runtime_error(r > 0 ? -r : r, "creating server thread");
  }
  while (sem_wait(&a.ready) != 0 && errno == EINTR) {
  }
  sem_destroy(&a.ready);
}

}  // namespace ZorLoader
