// A secure task with the capability "sst_register" (as the loader has it)
// that speaks the registration protocol itself and logs each reply label:
//   "register <label>" twice for the same UUID and kind, then
//   "register_other_kind <label>", "unregister_bad_kind <label>",
//   "unregister <label>" twice, "register_again <label>".
// Exits with 0 once every request was answered.
#include <cstdint>
#include <cstring>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <sst_protocol.h>
#include <tee_uuid.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>
#include <l4/sys/factory>

namespace {

constexpr TEE_UUID kUuid{0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}};

L4::Cap<void> g_service;

long request(std::uint32_t op, std::uint64_t kind) {
  L4::Cap<void> reg = L4Re::Env::env()->get_cap<void>("sst_register");
  L4::Cap<void> slot = L4Re::Util::cap_alloc.alloc<void>();
  L4::Ipc::Iostream ios(l4_utcb());
  ios << op;
  ios.put(kUuid);
  ios << kind;
  if (op == sst::kOpRegister) {
    ios << std::uint64_t(0);
    ios << L4::Ipc::Snd_fpage::obj(g_service, L4_CAP_FPAGE_RW);
    ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(slot));
  }
  l4_msgtag_t t = ios.call(reg, sst::kProtoSstManager);
  return l4_error(t);
}

void log(const char *what, long r) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "%s %ld\n", what, r);
}

}  // namespace

int main() {
  // Some gate of this task stands in for a TA's "ta_service".
  g_service = L4Re::Util::cap_alloc.alloc<void>();
  if (l4_error(L4Re::Env::env()->factory()->create_gate(g_service, L4::Cap<L4::Thread>::invalid(), 0)) < 0)
    return 1;
  log("register", request(sst::kOpRegister, sst::Client_file));
  log("register", request(sst::kOpRegister, sst::Client_file));
  log("register_other_kind", request(sst::kOpRegister, sst::Client_rpmb));
  log("unregister_bad_kind", request(sst::kOpUnregister, 2));
  log("unregister", request(sst::kOpUnregister, sst::Client_file));
  log("unregister", request(sst::kOpUnregister, sst::Client_file));
  log("register_again", request(sst::kOpRegister, sst::Client_file));
  (void)request(sst::kOpUnregister, sst::Client_file);
  (void)request(sst::kOpUnregister, sst::Client_rpmb);
  return 0;
}
