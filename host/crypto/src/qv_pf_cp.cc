// libqVcrypto: contexts, digests and AES.
#include <qv_pf_crypto.h>

#include <new>

#include "qv_pf_cp_context.h"
#include "random.h"
#include "status.h"

using qvcrypto::Aes_engine;

static_assert(QV_PF_CP_ERR_STATE == qvcrypto::err_state && QV_PF_CP_ERR_FAILED == qvcrypto::err_failed &&
              QV_PF_CP_ERR_CONTEXT == qvcrypto::err_context &&
              QV_PF_CP_ERR_NO_MEMORY == qvcrypto::err_no_memory &&
              QV_PF_CP_ERR_PARAM == qvcrypto::err_param &&
              QV_PF_CP_ERR_NOT_SUPPORTED == qvcrypto::err_not_supported &&
              QV_PF_CP_ERR_SHORT_BUFFER == qvcrypto::err_short_buffer);

namespace {

qvcrypto::Md_engine *digest_of(qv_pf_cp_context *ctx) {
  return ctx && ctx->cls == QV_PF_CP_CLASS_DIGEST ? &*ctx->md : nullptr;
}

Aes_engine *cipher_of(qv_pf_cp_context *ctx) {
  return ctx && ctx->cls == QV_PF_CP_CLASS_CIPHER ? &*ctx->aes : nullptr;
}

bool valid_dir(uint32_t dir) {
  return dir == QV_PF_CP_ENCRYPT || dir == QV_PF_CP_DECRYPT;
}

int sc_run(qv_pf_cp_context *ctx, const void *in, uint32_t len, void *out, uint32_t *out_len, bool last) {
  Aes_engine *aes = cipher_of(ctx);
  if (!aes) return qvcrypto::err_context;
  if (!aes->started()) return qvcrypto::err_state;
  if (!out_len) return qvcrypto::err_param;
  if (*out_len < len) return qvcrypto::err_short_buffer;
  int r = aes->run(in, len, out);
  if (r == qvcrypto::ok) *out_len = len;
  if (last && r == qvcrypto::ok) aes->stop();
  return r;
}

}  // namespace

extern "C" {

int qv_pf_cp_open(qv_pf_cp_context **ctx, uint32_t cls, uint32_t alg) {
  if (!ctx) return qvcrypto::err_param;
  *ctx = nullptr;
  auto *c = new (std::nothrow) qv_pf_cp_context;
  if (!c) return qvcrypto::err_no_memory;
  c->cls = cls;
  c->alg = alg;
  bool known = false;
  if (cls == QV_PF_CP_CLASS_DIGEST) {
    mbedtls_md_type_t type = qvcrypto::md_type_of(alg, QV_PF_CP_MD5);
    if (type != MBEDTLS_MD_NONE) {
      c->md.emplace(type, false);
      known = c->md->size() != 0;
    }
  } else if (cls == QV_PF_CP_CLASS_CIPHER) {
    known = true;
    switch (alg) {
      case QV_PF_CP_AES_ECB:
        c->aes.emplace(Aes_engine::Mode::ecb);
        break;
      case QV_PF_CP_AES_CBC:
        c->aes.emplace(Aes_engine::Mode::cbc);
        break;
      case QV_PF_CP_AES_CTR:
        c->aes.emplace(Aes_engine::Mode::ctr);
        break;
      default:
        known = false;
    }
  } else if (cls == QV_PF_CP_CLASS_ASYM) {
    known = alg == QV_PF_CP_RSA_CRT;
  }
  if (!known) {
    delete c;
    return qvcrypto::err_not_supported;
  }
  *ctx = c;
  return qvcrypto::ok;
}

int qv_pf_cp_close(qv_pf_cp_context *ctx) {
  if (!ctx) return qvcrypto::err_context;
  delete ctx;  // the engines wipe their state
  return qvcrypto::ok;
}

int qv_pf_cp_md_start(qv_pf_cp_context *ctx) {
  qvcrypto::Md_engine *md = digest_of(ctx);
  return md ? md->start() : qvcrypto::err_context;
}

int qv_pf_cp_md_update(qv_pf_cp_context *ctx, const void *data, uint32_t len) {
  qvcrypto::Md_engine *md = digest_of(ctx);
  return md ? md->update(data, len) : qvcrypto::err_context;
}

int qv_pf_cp_md_finish(qv_pf_cp_context *ctx, void *out, uint32_t *len) {
  qvcrypto::Md_engine *md = digest_of(ctx);
  if (!md) return qvcrypto::err_context;
  if (!md->active()) return qvcrypto::err_state;
  if (!len) return qvcrypto::err_param;
  int r = md->finish(out, *len);
  if (r == qvcrypto::ok) *len = static_cast<uint32_t>(md->size());
  return r;
}

int qv_pf_cp_sc_start(qv_pf_cp_context *ctx, const void *key, uint32_t key_len, const void *iv,
                      uint32_t iv_len, uint32_t dir) {
  Aes_engine *aes = cipher_of(ctx);
  if (!aes) return qvcrypto::err_context;
  aes->stop();
  if (!valid_dir(dir)) return qvcrypto::err_param;
  return aes->start_with_iv(dir == QV_PF_CP_ENCRYPT, key, key_len, iv, iv_len);
}

int qv_pf_cp_sc_start_params(qv_pf_cp_context *ctx, const void *key, uint32_t key_len, const void *ctr,
                             uint32_t ctr_len, uint32_t dir, const qv_pf_cp_sc_params *params) {
  Aes_engine *aes = cipher_of(ctx);
  if (!aes) return qvcrypto::err_context;
  aes->stop();
  if (aes->mode() != Aes_engine::Mode::ctr) return qvcrypto::err_not_supported;
  if (!valid_dir(dir) || !ctr || ctr_len != Aes_engine::block || !params) return qvcrypto::err_param;
  if (params->offset >= Aes_engine::block) return qvcrypto::err_param;
  return aes->start(dir == QV_PF_CP_ENCRYPT, key, key_len, ctr, params->offset);
}

int qv_pf_cp_sc_update(qv_pf_cp_context *ctx, const void *in, uint32_t len, void *out, uint32_t *out_len) {
  return sc_run(ctx, in, len, out, out_len, false);
}

int qv_pf_cp_sc_finish(qv_pf_cp_context *ctx, const void *in, uint32_t len, void *out, uint32_t *out_len) {
  return sc_run(ctx, in, len, out, out_len, true);
}

int qv_pf_cp_rd_random(void *buf, uint32_t len) {
  return qvcrypto::random_fill(buf, len);
}

}  // extern "C"
