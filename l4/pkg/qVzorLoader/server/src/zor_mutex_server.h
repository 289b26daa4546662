// The "ta_mutex" service: one kernel semaphore per TA UUID (the TA's
// zor_mutex), made on first demand with one token and kept for the run.
// The loader's session layer takes it with find_alloc; TAs get it from the
// service's gate (opcode 1, TEE_UUID at byte 8).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <vector>

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>
#include <l4/sys/semaphore>

#include <tee_uuid.h>

#include "zor_server.h"

namespace ZorMgmt {

struct zor_mutex_t {
  TEE_UUID uuid;
  L4::Cap<L4::Semaphore> sem;
};

class Zor_mutex_server : public L4::Server_object_t<L4::Kobject, L4::Server_object> {
 public:
  // At most this many UUIDs get a semaphore; further ones are refused.
  static constexpr std::size_t kMaxEntries = 256;

  // The service's gate. The first call starts the service thread (once)
  // and registers the object; a failed registration throws
  // L4::Out_of_memory and is retried by the next call.
  static L4::Cap<void> instance();

  int dispatch(unsigned long rights, L4::Ipc::Iostream &ios) override;

  // The semaphore of `uuid`, made on first demand under the table lock;
  // invalid on failure.
  L4::Cap<L4::Semaphore> lookup_or_make(const TEE_UUID &uuid);

  static Zor_mutex_server &object();

 private:
  Zor_mutex_server();
  ~Zor_mutex_server() override;

  std::vector<zor_mutex_t *> entries_;  // guarded by lock_; only grows
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  ZorLoader::Server server_;
  L4::Cap<void> gate_;  // invalid until registered
};

// The zor_mutex of `uuid`, or the invalid capability (the service could
// not be started, no slot, no semaphore, or the table is full). Never
// throws.
[[nodiscard]] L4::Cap<L4::Semaphore> find_alloc(const TEE_UUID &uuid);

}  // namespace ZorMgmt
