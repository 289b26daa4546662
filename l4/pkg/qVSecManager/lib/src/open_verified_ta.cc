/*
 * Asks the verify server for one TA image over IPC and receives the dataspace capability it
 * answers with into a slot the caller has already allocated. The result is 0 or a negative L4
 * error.
 */
#include <qv_secmanager_verify.h>

#include <cstdint>
#include <cstring>

#include <l4/sys/ipc.h>
#include <sec_ipc_conn.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>

int open_verified_ta(const char *owner, const char *uuid_text, const L4::Cap<L4Re::Dataspace> *slot) {
  if (!owner || !uuid_text || !slot || !slot->is_valid()) return -L4_EINVAL;
  L4::Cap<void> vsd = L4Re::Env::env()->get_cap<void>(sec_ipc::kVerifyCapName);
  if (!vsd.is_valid()) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << sec_ipc::kOpQuery;
  ios.put_bytes(owner, std::strlen(owner) + 1);
  ios.put_bytes(uuid_text, std::strlen(uuid_text) + 1);
  ios.add_rcv_window(L4::Ipc::Rcv_fpage::obj(*slot));
  long r = l4_error_u(ios.call(vsd, sec_ipc::kProtoVerify), u);
  if (r < 0) return int(r);
  L4::Ipc::Snd_fpage got;
  // A good label alone does not prove that the slot was filled, so the reply must also carry a map
  // item that delivered a capability.
  if (!ios.get_item(got) || !got.cap_received()) return -L4_ENOENT;
  return 0;
}
