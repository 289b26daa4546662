/*
 * Gives a server object its own thread: start_server_thread creates the thread, waits on a
 * semaphore until server_thread has published its registry, then binds the object to the named
 * gate through it. The registry and server live on the new thread's stack and stay valid because
 * the loop does not return.
 */
#include "thread_server.h"

#include <cstdio>

#include <l4/sys/thread.h>
#include <l4/re/env>
#include <l4/sys/cxx/ipc_server_loop>

#include "log.h"

namespace sst {

namespace {

void *server_thread(void *arg) {
  auto *ts = static_cast<Thread_server *>(arg);
  ts->utcb = l4_utcb();
  L4::Server<L4::Ipc_svr::Default_loop_hooks> server(ts->utcb);
  L4Re::Util::Object_registry registry(&server, L4::Cap<L4::Thread>(pthread_l4_cap(pthread_self())),
                                       L4Re::Env::env()->factory());
  ts->registry = &registry;
  // Must follow the registry store, as the starter dereferences that pointer once woken.
  ts->started.release();
  server.loop(&registry);
}

}  // namespace

int start_server_thread(L4::Epiface *obj, const char *name, const char *source) {
  auto *ts = new Thread_server();
  if (int r = pthread_create(&ts->thread, nullptr, server_thread, ts); r != 0) {
    std::fprintf(stderr, "error: could not start server thread: %d\n", r);
    return -1;
  }
  ts->started.acquire();
  L4::Cap<void> const gate = L4Re::Env::env()->get_cap<void>(name);
  if (!gate.is_valid() || !ts->registry->register_obj(obj, name).is_valid()) {
    SST_ERR_IN(source, "start", "Failed! Could not register '%s' capability.\n", name);
    return -1;
  }
  return 0;
}

}  // namespace sst
