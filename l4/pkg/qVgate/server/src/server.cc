// The service threads: one registry server per service, each on a thread
// of its own.
#include "server.h"

#include <cstring>
#include <new>

#include <l4/sys/ipc.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>

#include "dispatch.h"
#include "handshake.h"
#include "log.h"
#include "service.h"

namespace qvgate {

namespace {

struct Service_def {
  const char *name;
  Service kind;
};
// A row's position is also its slot in g_records, which server_thread indexes by the Service
// value, so the row order must match the enum's values.
constexpr Service_def kServices[kServiceCount] = {
    {"qvgate_vfs", Service::vfs},
    {"qvgate_msg", Service::msg},
    {"qvgate_irq_state", Service::irq_state},
    {"qvgate_reetime", Service::reetime},
};

// Null until start_services publishes a record; its release store pairs with the acquire load in
// server_thread.
std::atomic<Server_thread *> g_records[kServiceCount];

// Allocated by start_services and owned by the new thread once pthread_create has succeeded.
struct Thread_args {
  Server_thread *rec;
  Service kind;
  const Service_ports *ports;
};

L4::Epiface *make_server(const Thread_args &a) {
  switch (a.kind) {
    case Service::vfs:
      return new TZ_vfs_server(a.rec, *a.ports);
    case Service::msg:
      return new TZ_msg_server(a.rec, *a.ports);
    case Service::irq_state:
      return new TZ_drm_server(a.rec, *a.ports);
    case Service::reetime:
      return new TZ_reetime_server(a.rec, *a.ports);
  }
  return nullptr;
}

void *service_main(void *arg) {
  Thread_args a = *static_cast<Thread_args *>(arg);
  delete static_cast<Thread_args *>(arg);
  // Built here and not by the creator because the server is bound to the thread that runs its
  // loop.
  L4Re::Util::Registry_server<> server(L4::Thread::self(), L4Re::Env::env()->factory());
  L4::Epiface *obj = make_server(a);  // served for the program's lifetime
  if (!obj || !server.registry()->register_obj(obj, a.rec->name).is_valid()) {
    QVGATE_ERR("server", "failed to register Server\n\n");
    // Released on failure as well, or start_services would block for ever on its second acquire.
    a.rec->start_lock.release();
    return nullptr;
  }
  // Written before the release, so the creator sees the final value when it wakes.
  a.rec->registered = true;
  a.rec->start_lock.release();
  server.loop();
}

// Sends a report value to the main thread, which receives it while a stage
// of the hand-shake waits for one.
long report_to_main(uint64_t value) {
  // Once closed, the reporter gets 0 as if delivered. A send here has no timeout and would block
  // until the main thread receives.
  if (startup_gates().reports_closed.load(std::memory_order_acquire)) {
    QVGATE_WARN("start-up report %llu after the start-up has ended: dropped\n",
                static_cast<unsigned long long>(value));
    return 0;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = value;
  // The tag announces one word, which wait_value picks up from message register 0.
  l4_msgtag_t t = l4_ipc_send(L4Re::Env::env()->main_thread().cap(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  long err = l4_error_u(t, u);
  if (err != 0) QVGATE_ERR("service", "failed to send message, err=%d\n", int(err));
  return err;
}

}  // namespace

const Service_ports &real_service_ports() {
  // The lambda looks up the dispatcher when an entry is appended, so these ports can be built
  // before the dispatcher is first used.
  static const Service_ports *const p = new Service_ports{
      [](const Nq_entry &e) { return Nq_dispatcher::instance().append_out_entry(e); },
      do_smc_call,
      report_to_main,
  };
  return *p;
}

Server_thread *server_thread(Service s) {
  // The range check turns an out-of-range value into null instead of a read past the array.
  unsigned i = static_cast<unsigned>(s);
  return i < kServiceCount ? g_records[i].load(std::memory_order_acquire) : nullptr;
}

int start_services(const Service_ports &ports) {
  for (unsigned i = 0; i < kServiceCount; ++i) {
    auto *rec = new (std::nothrow) Server_thread;  // kept for the program's lifetime
    if (!rec) continue;
    std::strncpy(rec->name, kServices[i].name, sizeof rec->name - 1);
    // Tokens run from 1 to 4 in table order, so 0 is never given to a service.
    rec->token = i + 1;
    // Takes the lock so that the second acquire below blocks until the new thread releases it. The
    // release comes from another thread, so this has to work as a semaphore and not as an owned
    // mutex.
    rec->start_lock.acquire();
    auto *args = new (std::nothrow) Thread_args{rec, kServices[i].kind, &ports};
    if (!args || pthread_create(&rec->thread, nullptr, service_main, args) != 0) {
      QVGATE_ERR("server", "creating server thread\n");
      // No thread took over the arguments or the record, so both are freed here; services started
      // earlier keep running.
      delete args;
      delete rec;
      return -1;
    }
    rec->start_lock.acquire();  // until the thread has registered or given up
    g_records[i].store(rec, std::memory_order_release);
  }
  // A record that could not be allocated skips its service, which is tolerated for the message and
  // time services but fails the start-up for these two.
  if (!server_thread(Service::vfs) || !server_thread(Service::irq_state)) return -1;
  return 0;
}

}  // namespace qvgate
