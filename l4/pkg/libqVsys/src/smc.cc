// SMC calls to the secure monitor through the initial capability
// "arm_smc" (label -24, eight words; the reply holds x0..x3).
#include <qVio.h>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>

namespace {
constexpr unsigned kSmcWords = 8;
constexpr unsigned kSmcReplyWords = 4;
}  // namespace

extern "C" {

int32_t qv_sys_smc_call(uint32_t fid, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t *out) {
  const l4_cap_idx_t smc = l4re_env_get_cap("arm_smc");
  if (l4_is_invalid_cap(smc)) return QV_SYS_ENOSMC;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = fid;
  u->mrs.mr[1] = a1;
  u->mrs.mr[2] = a2;
  u->mrs.mr[3] = a3;
  for (unsigned i = 4; i < kSmcWords; ++i)
    u->mrs.mr[i] = 0;
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  const l4_msgtag_t t = l4_ipc_call(smc, u, l4_msgtag(L4_PROTO_SMCCC, kSmcWords, 0, 0), L4_IPC_NEVER);
  if (t.has_error() || t.label() != 0 || t.words() < kSmcReplyWords) return QV_SYS_EREFUSED;
  if (out != nullptr) *out = static_cast<uint32_t>(u->mrs.mr[0]);
  return QV_SYS_OK;
}

}  // extern "C"
