// Commands 64 and 69: operations 1 and 2 of optional services outside the
// system, found by name among the initial capabilities.
#include <l4/cxx/ipc_stream>
#include <l4/re/env>

#include "commands.h"

namespace qvgate {

namespace {

L4::Cap<void> service_cap(uint64_t id) {
  const char *name = service_name(id);
  if (!name) return L4::Cap<void>::invalid();
  return L4Re::Env::env()->get_cap<void>(name);
}

}  // namespace

const char *service_name(uint64_t id) {
  for (const Service_row &r : service_table) {
    if (r.id == ~0ull) break;
    if (r.id == id) return r.name;
  }
  return nullptr;
}

void notify_service(const Nq_entry &e) {
  L4::Cap<void> cap = service_cap(e.w1);
  if (!cap.is_valid()) return;
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint64_t(1) << uint64_t(e.w3) << uint32_t(e.w4);
  (void)ios.call(cap, 0, L4_IPC_NEVER);  // the reply and any failure are ignored
}

void signal_service(const Nq_entry &e) {
  L4::Cap<void> cap = service_cap(e.w1);
  if (!cap.is_valid()) return;
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint64_t(2);
  (void)ios.call(cap, 0, L4_IPC_NEVER);
}

}  // namespace qvgate
