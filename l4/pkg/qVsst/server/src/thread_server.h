// Server threads of the storage server: one object each, served by a
// thread of its own with its own registry and server loop (a loop without
// receive windows, so its objects receive no capabilities).
#pragma once

#include <pthread.h>

#include <semaphore>

#include <l4/re/util/object_registry>
#include <l4/sys/cxx/ipc_epiface>

namespace sst {

struct Thread_server {
  l4_utcb_t *utcb = nullptr;
  L4Re::Util::Object_registry *registry = nullptr;  // made by the thread
  pthread_t thread{};
  // Closed by start, opened by the new thread once its registry exists.
  std::binary_semaphore started{0};
};

// Starts a server thread for `obj` and registers it under the initial
// capability `name` (the gate is bound to that thread with the object's
// address as label). 0, or -1: the thread could not be created (told on
// standard error) or the name gives no valid capability (logged with
// `source`). The Thread_server is never freed.
int start_server_thread(L4::Epiface *obj, const char *name, const char *source);

}  // namespace sst
