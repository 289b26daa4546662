// A secure task with the capability "sst_register" (as the loader has it)
// that speaks the registration protocol itself and logs each answer as
// "<step> <label>[ <value>]":
//   register, register (the same UUID and kind again), register_other_kind,
//   unregister_bad_kind, unregister, unregister (an unknown client),
//   register_again, rpmb_4g, rpmb_size_wraps, rpmb_largest,
//   rpmb_size0 (with the block size its gate answers), rpmb_1000 (with the
//   block count), old_gate (a request on a gate after its unregistration).
// Exits with 0 once every request was answered.
#include <cstdint>
#include <cstdio>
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
constexpr TEE_UUID kOther{0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD9}};

L4::Cap<void> g_service;

// A registration request; *gate (when given) receives the new gate.
long request(std::uint32_t op, const TEE_UUID &uuid, std::uint64_t kind, std::uint64_t size = 0,
             L4::Cap<void> *gate = nullptr) {
  L4::Cap<void> reg = L4Re::Env::env()->get_cap<void>("sst_register");
  L4::Cap<void> slot = L4Re::Util::cap_alloc.alloc<void>();
  L4::Ipc::Iostream ios(l4_utcb());
  ios << op;
  ios.put(uuid);
  ios << kind;
  if (op == sst::kOpRegister) {
    ios << size;
    ios << L4::Ipc::Snd_fpage::obj(g_service, L4_CAP_FPAGE_RW);
    ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(slot));
  }
  long const r = l4_error(ios.call(reg, sst::kProtoSstManager));
  if (gate)
    *gate = slot;
  else
    L4Re::Util::cap_alloc.free(slot);
  return r;
}

// One word request on a per-client gate; *value = the reply's first u32.
long client_call(L4::Cap<void> gate, std::uint32_t op, std::uint32_t *value) {
  L4::Ipc::Iostream ios(l4_utcb());
  ios << op;
  long const r = l4_error(ios.call(gate, sst::kProtoSstClient));
  *value = 0;
  if (r >= 0) (void)ios.get(*value);
  return r;
}

void log(const char *what, long r) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "%s %ld\n", what, r);
}
void log2(const char *what, long r, std::uint32_t v) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "%s %ld %u\n", what, r, v);
}

}  // namespace

int main() {
  // Some gate of this task stands in for a TA's "ta_service".
  g_service = L4Re::Util::cap_alloc.alloc<void>();
  if (l4_error(L4Re::Env::env()->factory()->create_gate(g_service, L4::Cap<L4::Thread>::invalid(), 0)) < 0)
    return 1;
  using sst::Client_file;
  using sst::Client_rpmb;
  using sst::kOpRegister;
  using sst::kOpUnregister;
  log("register", request(kOpRegister, kUuid, Client_file));
  log("register", request(kOpRegister, kUuid, Client_file));
  log("register_other_kind", request(kOpRegister, kUuid, Client_rpmb));
  log("unregister_bad_kind", request(kOpUnregister, kUuid, 2));
  log("unregister", request(kOpUnregister, kUuid, Client_file));
  log("unregister", request(kOpUnregister, kUuid, Client_file));
  log("register_again", request(kOpRegister, kUuid, Client_file));
  (void)request(kOpUnregister, kUuid, Client_file);
  (void)request(kOpUnregister, kUuid, Client_rpmb);

  log("rpmb_4g", request(kOpRegister, kOther, Client_rpmb, 0x100000000ull));
  log("rpmb_size_wraps", request(kOpRegister, kOther, Client_rpmb, 0xFFFFFF01));
  log("rpmb_largest", request(kOpRegister, kOther, Client_rpmb, 0xFFFFFF00));
  (void)request(kOpUnregister, kOther, Client_rpmb);

  std::uint32_t v = 0;
  L4::Cap<void> gate;
  long r = request(kOpRegister, kOther, Client_rpmb, 0, &gate);
  long q = client_call(gate, sst::kOpRpmbBlockSize, &v);
  log2("rpmb_size0", r < 0 ? r : q, v);
  (void)request(kOpUnregister, kOther, Client_rpmb);
  r = request(kOpRegister, kOther, Client_rpmb, 1000, &gate);
  q = client_call(gate, sst::kOpRpmbBlockCount, &v);
  log2("rpmb_1000", r < 0 ? r : q, v);
  (void)request(kOpUnregister, kOther, Client_rpmb);
  log("old_gate", client_call(gate, sst::kOpRpmbBlockCount, &v));
  return 0;
}
