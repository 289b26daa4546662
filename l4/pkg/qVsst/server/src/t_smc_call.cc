#include "t_smc_call.h"

#include <l4/re/env.h>
#include <l4/sys/ipc.h>

#include "log.h"

namespace sst {

int do_smc_call(std::uint64_t fid, std::uint64_t arg, std::uint64_t out[4]) noexcept {
  l4_cap_idx_t const smc = l4re_env_get_cap("arm_smc");
  if (l4_is_invalid_cap(smc)) {
    SST_ERR("t_smc_call", "Failed! query 'arm_smc' capability.\n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = fid;
  u->mrs.mr[1] = arg;
  for (unsigned i = 2; i < 8; ++i)
    u->mrs.mr[i] = 0;
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  l4_msgtag_t const t = l4_ipc_call(smc, u, l4_msgtag(L4_PROTO_SMCCC, 8, 0, 0), L4_IPC_NEVER);
  long err = 0;
  if (t.has_error())
    err = -(L4_EIPC_LO + long(l4_ipc_error_code(u) & L4_IPC_ERROR_MASK));
  else if (t.label() != 0)
    err = t.label();
  else if (t.words() < 4 || t.words() + 2ul * t.items() > L4_UTCB_GENERIC_DATA_SIZE)
    err = -L4_EMSGTOOSHORT;
  if (err != 0) {
    SST_ERR("t_smc_call", "Failed! smc->call return =%ld\n", err);
    return -2;
  }
  for (unsigned i = 0; i < 4; ++i)
    out[i] = u->mrs.mr[i];
  return 0;
}

}  // namespace sst
