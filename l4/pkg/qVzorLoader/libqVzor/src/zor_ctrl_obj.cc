// The zor_control protocol on the TA side.
#include "zor_ctrl_obj.h"

#include <cstring>

#include <l4/sys/types.h>
#include <qv_pf_log.h>
#include <tee_ta_api.h>
#include <zor_control.h>

#include "ta_buffer.h"

namespace zor {

namespace {

std::uint32_t op;  // opcode of the last request

// The request's bytes as received into a zeroed T: what the message lacks
// reads as zero. Returns the number of bytes the message carried.
template <typename T>
unsigned long read_request(L4::Ipc::Iostream &ios, T &req) {
  std::memset(static_cast<void *>(&req), 0, sizeof req);
  unsigned long const have = ios.bytes_received();
  unsigned long const n = have < sizeof req ? have : sizeof req;
  if (n) std::memcpy(static_cast<void *>(&req), ios.utcb()->mrs.mr, n);
  return have;
}

void *context_of(std::uint64_t c) {
  return reinterpret_cast<void *>(static_cast<l4_addr_t>(c));
}

}  // namespace

Zor_ctrl_obj::~Zor_ctrl_obj() {
  release_buffer();
}

void Zor_ctrl_obj::release_buffer() noexcept {
  zor::release_buffer(buffer_);
  buffer_ = nullptr;
}

std::uint32_t Zor_ctrl_obj::last_op() noexcept {
  return op;
}

int Zor_ctrl_obj::dispatch(unsigned long rights, L4::Ipc::Iostream &ios) {
  std::uint32_t opcode = 0;
  (void)ios.get(opcode);  // no word at all: opcode 0
  op = opcode;
  bool const privileged = (rights & L4_CAP_FPAGE_S) != 0;
  if (panic_) return panic_request(opcode, privileged);

  switch (opcode) {
    case ZOR_CTRL_QUIT:
      if (!privileged) return -L4_EPERM;
      server_.stop();  // the loop ends before it would reply
      return 0;
    case ZOR_CTRL_GET_BUFFER:
      return get_buffer(ios);
    case ZOR_CTRL_PUT_BUFFER:
      return put_buffer(privileged);
    case ZOR_CTRL_OPEN_SESSION:
      return open_session(ios);
    case ZOR_CTRL_INVOKE_COMMAND:
      return invoke_command(ios, privileged);
    case ZOR_CTRL_CLOSE_SESSION:
      return close_session(ios);
    default:
      return int(kCtrlUnknownOp);
  }
}

int Zor_ctrl_obj::panic_request(std::uint32_t opcode, bool privileged) {
  if (opcode == ZOR_CTRL_QUIT && privileged) ta_panic_exit();
  return int(kCtrlPanic);
}

int Zor_ctrl_obj::get_buffer(L4::Ipc::Iostream &ios) {
  if (buffer_ == nullptr) {
    std::uint32_t const wanted = _ta_cfg ? _ta_cfg->ipc_buf_size : 0;
    if (make_ta_buffer(wanted, &buffer_) != 0) return int(kCtrlNoBuffer);
  }
  ios << L4::Ipc::Snd_fpage::obj(buffer_->ds, L4_CAP_FPAGE_RWS, 0)
      << L4::Ipc::Snd_fpage::obj(buffer_->sem, L4_CAP_FPAGE_RWS, 0);
  return 0;
}

int Zor_ctrl_obj::put_buffer(bool privileged) {
  if (!privileged) return -L4_EPERM;
  release_buffer();
  return 0;
}

int Zor_ctrl_obj::open_session(L4::Ipc::Iostream &ios) {
  if (buffer_ == nullptr) return int(kCtrlNoBuffer);
  Ta_params p;
  if (load_params(*buffer_, p) != 0) return -L4_EINVAL;
  void *context = nullptr;
  TEE_Result const r = TA_OpenSessionEntryPoint(p.types, p.params, &context);
  store_params(*buffer_, p, r);
  ios << std::uint64_t(reinterpret_cast<l4_addr_t>(context));
  return 0;
}

int Zor_ctrl_obj::invoke_command(L4::Ipc::Iostream &ios, bool privileged) {
  if (buffer_ == nullptr) return int(kCtrlNoBuffer);
  Zor_invoke_request req;
  unsigned long const have = read_request(ios, req);
  Ta_params p;
  if (load_params(*buffer_, p) != 0) return -L4_EINVAL;

  Tee_secure_info caller{};
  if (have >= kInvokeWithCaller) caller = req.caller;
  // Only the loader holds the gate with S; anyone else is another TA.
  if (!privileged) caller.caller_kind = kCallerTa;
  tee_secure_info = caller;

  TEE_Result const r = TA_InvokeCommandEntryPoint(context_of(req.context), req.command, p.types, p.params);
  store_params(*buffer_, p, r);
  return 0;
}

int Zor_ctrl_obj::close_session(L4::Ipc::Iostream &ios) {
  Zor_close_request req;
  (void)read_request(ios, req);
  TA_CloseSessionEntryPoint(context_of(req.context));
  return 0;
}

}  // namespace zor
