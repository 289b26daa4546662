// The secure-monitor call proxy ("arm_smc"): a call with label -24 and
// eight words (function identifier, x1 to x7); the reply carries x0 to x3.
#pragma once

#include <l4/sys/ipc.h>

struct l4_smc_regs_t {
  l4_umword_t x[8];
};

inline l4_msgtag_t l4_smc_call(l4_cap_idx_t smc, const l4_smc_regs_t *in, l4_umword_t out[4]) noexcept {
  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < 8; ++i)
    u->mrs.mr[i] = in->x[i];
  u->brs.br[0] = 0;
  l4_msgtag_t t = l4_ipc_call(smc, u, l4_msgtag(L4_PROTO_SMCCC, 8, 0, 0), L4_IPC_NEVER);
  if (!t.has_error() && t.words() >= 4)
    for (unsigned i = 0; i < 4; ++i)
      out[i] = u->mrs.mr[i];
  return t;
}
