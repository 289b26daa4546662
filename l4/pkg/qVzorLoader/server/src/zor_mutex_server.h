// The "ta_mutex" service: one kernel semaphore per TA UUID (the TA's
// zor_mutex), made on first demand with one token. TAs get it from the
// service's gate (opcode 1, TEE_UUID at byte 8) and keep it, so an entry
// once handed to a TA is kept for the run. The loader's session layer holds
// it through Zor_mutex_hold; an entry that only the loader ever held, made
// for an open that found no TA, goes again with that open, so that the
// normal world cannot fill the table with UUIDs that have no TA.
//
// Lock order: the table's lock before lock 1 of Global::zor_list (the
// release looks for a running agent of the UUID).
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
  unsigned holders = 0;  // Zor_mutex_hold objects that have it
  bool shared = false;   // handed to a TA over the "ta_mutex" gate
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
  // ZOR_MUTEX_GET: the semaphore of `uuid` into the reply.
  int op_get(const TEE_UUID &uuid, L4::Ipc::Iostream &ios);

  // The semaphore of `uuid`, made on first demand under the table lock;
  // invalid on failure. `hold` counts a holder in; `share` marks it as
  // handed to a TA.
  L4::Cap<L4::Semaphore> lookup_or_make(const TEE_UUID &uuid, bool hold, bool share);
  // Counts a holder of `uuid` out. With `drop_unused`, the entry goes when
  // no holder is left, it was never handed to a TA and no agent of the
  // UUID runs (its semaphore is freed).
  void release(const TEE_UUID &uuid, bool drop_unused);
  // Entries in the table.
  [[nodiscard]] std::size_t entries();

  static Zor_mutex_server &object();

 private:
  Zor_mutex_server();
  ~Zor_mutex_server() override;

  std::vector<zor_mutex_t *> entries_;  // guarded by lock_
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  ZorLoader::Server server_;
  L4::Cap<void> gate_;  // invalid until registered
};

// The zor_mutex of one TA, taken for the life of the object: the
// constructor gets it (the service started on first use) and takes it
// (down), the destructor gives it back (up) and counts itself out of the
// entry.
class Zor_mutex_hold {
 public:
  explicit Zor_mutex_hold(const TEE_UUID &uuid);
  ~Zor_mutex_hold();
  Zor_mutex_hold(const Zor_mutex_hold &) = delete;
  Zor_mutex_hold &operator=(const Zor_mutex_hold &) = delete;

  // False when the semaphore could not be had or taken ("invalid
  // zor_mutex capability").
  [[nodiscard]] bool held() const { return taken_; }
  // The open under this hold found no TA: the entry may go with the hold
  // (see Zor_mutex_server::release).
  void no_ta() { no_ta_ = true; }

 private:
  TEE_UUID uuid_;
  L4::Cap<L4::Semaphore> sem_;
  bool counted_ = false;  // counted in as a holder of the entry
  bool taken_ = false;    // down done, up owed
  bool no_ta_ = false;
};

}  // namespace ZorMgmt
