/*
 * Carries a monitor call as one blocking IPC: the request is laid out in the UTCB registers, the
 * reply comes back in the same ones, and the arguments are updated only once smc_reply_error has
 * found it usable.
 */
#include "t_smc_call.h"

#include <l4/re/env.h>
#include <l4/sys/ipc.h>

#include "log.h"

namespace qvgate {

long smc_reply_error(l4_msgtag_t tag, l4_umword_t ipc_error_code) {
  if (tag.has_error()) return -(L4_EIPC_LO + long(ipc_error_code & L4_IPC_ERROR_MASK));
  if (tag.label() < 0) return tag.label();
  // An item takes two registers behind the words, hence the doubled count; three words fail even
  // with label 0.
  if (tag.words() < 4 || tag.words() + 2ul * tag.items() > L4_UTCB_GENERIC_DATA_SIZE) return -L4_EMSGTOOSHORT;
  return tag.label();
}

int do_smc_call(uint32_t id, uint64_t *a1, uint64_t *a2, uint64_t *a3) {
  l4_cap_idx_t smc = l4re_env_get_cap("arm_smc");
  if (l4_is_invalid_cap(smc)) {
    QVGATE_ERR("t_smc_call", "Failed! query 'arm_smc' capability.\n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = id;
  u->mrs.mr[1] = a1 ? *a1 : 0;
  u->mrs.mr[2] = a2 ? *a2 : 0;
  u->mrs.mr[3] = a3 ? *a3 : 0;
  for (unsigned i = 4; i < 8; ++i)
    u->mrs.mr[i] = 0;
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_msgtag_t t = l4_ipc_call(smc, u, l4_msgtag(L4_PROTO_SMCCC, 8, 0, 0), L4_IPC_NEVER);
  long err = smc_reply_error(t, l4_ipc_error_code(u));
  // A positive label counts as failure too, and the arguments then stay unchanged.
  if (err != 0) {
    QVGATE_ERR("t_smc_call", "Failed! smc->call return =%ld\n", err);
    return -2;
  }
  if (a1) *a1 = u->mrs.mr[0];
  if (a2) *a2 = u->mrs.mr[1];
  if (a3) *a3 = u->mrs.mr[2];
  return 0;
}

}  // namespace qvgate
