// sst_register_client and sst_unregister_client on "sst_register".
#include <qv_sst.h>

#include <cstdint>

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>
#include <l4/cxx/ipc_stream>

#include "sst_call.h"

#define SST_REG_ERR(fmt, ...) SST_LIB_ERR("sst_register", fmt __VA_OPT__(, ) __VA_ARGS__)

using namespace sst_lib;

namespace {

constexpr long kInvalidService = -1003;

// Op, UUID and kind: the head shared by both requests.
void put_head(L4::Ipc::Iostream &ios, std::uint32_t op, const TEE_UUID &uuid, std::uint64_t kind) {
  ios << op;
  ios.put(uuid);  // byte alignment: lands at offset 4
  ios << kind;    // offset 24
}

}  // namespace

int sst_register_client(const TEE_UUID &uuid, std::uint64_t client_kind, std::uint64_t size,
                        L4::Cap<void> service, L4::Cap<void> slot) {
  L4::Cap<void> gate = find("sst_register");
  if (!gate.is_valid()) {
    SST_REG_ERR(" failed ! query 'sst_register' capability\n");
    return -1;
  }
  if (!slot.is_valid()) {
    SST_REG_ERR(" failed ! invalid capability\n");
    return -2;
  }
  if (!service.is_valid()) {
    SST_REG_ERR(" failed ! register_client return %d\n", int(kInvalidService));
    return -3;
  }
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  put_head(ios, sst::kOpRegister, uuid, client_kind);
  ios << size;  // offset 32
  ios << L4::Ipc::Snd_fpage::obj(service, L4_CAP_FPAGE_RW);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(slot));
  long r = l4_error_u(ios.call(gate, sst::kProtoSstManager), u);
  if (r >= 0) {
    L4::Ipc::Snd_fpage got;
    if (!ios.get_item(got) || !got.cap_received()) r = kMalformedReply;
  }
  if (r < 0) {
    SST_REG_ERR(" failed ! register_client return %d\n", int(r));
    return -3;
  }
  return 0;
}

int sst_unregister_client(const TEE_UUID &uuid, std::uint64_t client_kind) {
  L4::Cap<void> gate = find("sst_register");
  if (!gate.is_valid()) {
    SST_REG_ERR(" failed ! query 'sst_register' capability\n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  put_head(ios, sst::kOpUnregister, uuid, client_kind);
  long r = l4_error_u(ios.call(gate, sst::kProtoSstManager), u);
  if (r < 0) {
    SST_REG_ERR(" failed ! unregister_client return %d\n", int(r));
    return -3;
  }
  return 0;
}
