#include "ree_file/sst_file_crypt.h"

#include <memory>

#include <qv_pf_crypto.h>

#include "key.h"
#include "ree_file/sst_file_format.h"

namespace sst {

namespace {

struct Ctx_close {
  void operator()(qv_pf_cp_context *c) const { (void)qv_pf_cp_close(c); }
};
using Ctx = std::unique_ptr<qv_pf_cp_context, Ctx_close>;

int open_ctx(Ctx &ctx, uint32_t cls, uint32_t alg) {
  qv_pf_cp_context *raw = nullptr;
  const int r = qv_pf_cp_open(&raw, cls, alg);
  ctx.reset(raw);
  return r;
}

int header_cipher(const sst_storage_client &c, uint8_t *header, uint32_t dir) {
  uint8_t key[kKeyBytes] = {};
  int r = derive_file_header_key(c.client_storage_key, c.client_storage_key_len, key);
  if (r == 0) {
    Ctx ctx;
    r = open_ctx(ctx, QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_ECB);
    if (r == 0) r = qv_pf_cp_sc_start(ctx.get(), key, sizeof key, nullptr, 0, dir);
    uint32_t out = kSstHeaderSize;
    if (r == 0) r = qv_pf_cp_sc_finish(ctx.get(), header, kSstHeaderSize, header, &out);
  }
  wipe(key, sizeof key);
  return r;
}

}  // namespace

int interior_sha256(std::string_view path, uint8_t out[32]) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  Ctx ctx;
  int r = open_ctx(ctx, QV_PF_CP_CLASS_DIGEST, QV_PF_CP_SHA256);
  if (r == 0) r = qv_pf_cp_md_start(ctx.get());
  if (r == 0) r = qv_pf_cp_md_update(ctx.get(), base.data(), uint32_t(base.size()));
  uint32_t len = 32;
  if (r == 0) r = qv_pf_cp_md_finish(ctx.get(), out, &len);
  return r;
}

int interior_encrypt(const sst_storage_client &c, uint8_t *header) {
  return header_cipher(c, header, QV_PF_CP_ENCRYPT);
}

int interior_decrypt(const sst_storage_client &c, uint8_t *header) {
  return header_cipher(c, header, QV_PF_CP_DECRYPT);
}

int interior_ctr(const sst_storage_client &c, const uint8_t nonce[8], uint64_t p, const uint8_t *in,
                 uint8_t *out, uint32_t len) {
  if (len == 0) return 0;
  if (p / 16 > 0xFFFFFFFF) return QV_PF_CP_ERR_PARAM;
  uint8_t ctr[16] = {};
  for (int i = 0; i < 8; ++i)
    ctr[i] = nonce[i];
  const uint32_t block = uint32_t(p / 16);
  ctr[12] = uint8_t(block >> 24);
  ctr[13] = uint8_t(block >> 16);
  ctr[14] = uint8_t(block >> 8);
  ctr[15] = uint8_t(block);
  const qv_pf_cp_sc_params params{uint32_t(p % 16), len};
  Ctx ctx;
  int r = open_ctx(ctx, QV_PF_CP_CLASS_CIPHER, QV_PF_CP_AES_CTR);
  if (r == 0)
    r = qv_pf_cp_sc_start_params(ctx.get(), c.client_storage_key, c.client_storage_key_len, ctr, sizeof ctr,
                                 QV_PF_CP_ENCRYPT, &params);
  uint32_t out_len = len;
  if (r == 0) r = qv_pf_cp_sc_finish(ctx.get(), in, len, out, &out_len);
  return r;
}

}  // namespace sst
