// Command 67: client-API requests of the normal world, relayed to the
// loader's client gate ("zor_loader") and to one of its request handlers.
#include <l4/cxx/ipc_stream>
#include <l4/re/env>
#include <l4/re/util/unique_cap>

#include "commands.h"
#include "log.h"

namespace qvgate {

namespace {

enum : uint32_t {
  Zor_op_run_request = 0,    // on a request handler's gate
  Zor_op_register_pool = 2,  // on "zor_loader"
  Zor_op_get_handler = 3,    // on "zor_loader"
};

void register_pool(L4::Cap<void> loader, const Nq_entry &e) {
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(Zor_op_register_pool) << uint64_t(e.w3) << uint32_t(e.w4);
  long err = l4_error(ios.call(loader, 0, L4_IPC_NEVER));
  if (err != 0) QVGATE_ERR("clientapi", "fail to register share memory pool to zor_loader (%ld)\n", err);
}

void run_request(L4::Cap<void> loader, const Nq_entry &e) {
  auto handler = L4Re::Util::make_unique_cap<void>();  // released on every path
  if (!handler.is_valid()) {
    QVGATE_ERR("clientapi", "fail to allocate zor_service_cap\n");
    return;
  }
  {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << uint32_t(Zor_op_get_handler);
    ios >> L4::Ipc::Small_buf(handler.get());
    long err = l4_error(ios.call(loader, 0, L4_IPC_NEVER));
    L4::Ipc::Snd_fpage item;
    if (err == 0) {
      ios >> item;
      if (!item.cap_received()) err = -L4_ENOENT;  // a reply without the handler's gate
    }
    if (err != 0) {
      QVGATE_ERR("clientapi", "fail to query capability from zor_loader (%ld)\n", err);
      return;
    }
  }
  L4::Ipc::Iostream ios(l4_utcb());
  ios << uint32_t(Zor_op_run_request) << uint64_t(e.w3) << uint32_t(e.w4);
  l4_msgtag_t t = ios.call(handler.get(), 0, L4_IPC_NEVER);
  // The result lives in the normal world's message; only a failed IPC is ours to note.
  if (t.has_error())
    QVGATE_ERR("clientapi", "fail to run client request on zor_service_cap (%ld)\n", l4_error(t));
}

}  // namespace

void handle_clientapi_request(const Nq_entry &e) {
  L4::Cap<void> loader = L4Re::Env::env()->get_cap<void>("zor_loader");
  if (!loader.is_valid()) {
    QVGATE_ERR("clientapi", "Get 'zor_loader' cap failed\n");
    return;
  }
  uint32_t sub = uint32_t(e.w1);
  switch (sub) {
    case kNqClientRegisterPool:
      register_pool(loader, e);
      return;
    case kNqClientRun:
      run_request(loader, e);
      return;
    default:
      QVGATE_ERR("clientapi", "Unknown NQ command (%u)\n", sub);
      return;
  }
}

}  // namespace qvgate
