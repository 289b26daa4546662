#include "sec_digest_util.h"

#include <qv_pf_crypto.h>

#include "sec_log.h"

#define DIGEST_ERR(fmt, ...) SEC_ERR("sec_digest_util", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

int qv_digest(std::uint32_t alg, const void *data, std::uint32_t len, std::uint8_t *digest,
              std::uint32_t *digest_len) {
  if (!data || len == 0 || !digest || !digest_len) {
    DIGEST_ERR("check parameters failed! error\n\n");
    return -1;
  }
  std::uint32_t platform_alg = 0;
  switch (alg) {
    case kDigestMd5:
      platform_alg = QV_PF_CP_MD5;
      break;
    case kDigestSha1:
      platform_alg = QV_PF_CP_SHA1;
      break;
    case kDigestSha224:
      platform_alg = QV_PF_CP_SHA224;
      break;
    case kDigestSha256:
      platform_alg = QV_PF_CP_SHA256;
      break;
    case kDigestSha384:
      platform_alg = QV_PF_CP_SHA384;
      break;
    case kDigestSha512:
      platform_alg = QV_PF_CP_SHA512;
      break;
    default:
      DIGEST_ERR("DIGEST algorithm is not supported, the current algorithm is %d.\n\n", int(alg));
      return -3;
  }
  qv_pf_cp_context *ctx = nullptr;
  int r = qv_pf_cp_open(&ctx, QV_PF_CP_CLASS_DIGEST, platform_alg);
  if (r < 0) {
    DIGEST_ERR("Connection crypto service failed, err: %d.\n\n", r);
    return -4;
  }
  r = qv_pf_cp_md_start(ctx);
  if (r < 0) {
    DIGEST_ERR("Start hash calculation failed, err: %d.\n\n", r);
    (void)qv_pf_cp_close(ctx);
    return -4;
  }
  auto const *p = static_cast<const std::uint8_t *>(data);
  std::uint32_t const whole = len / kDigestPiece;
  for (std::uint32_t i = 0; i < whole; ++i) {
    r = qv_pf_cp_md_update(ctx, p + std::uint64_t(i) * kDigestPiece, kDigestPiece);
    if (r < 0) break;
  }
  if (r >= 0 && len % kDigestPiece != 0)
    r = qv_pf_cp_md_update(ctx, p + std::uint64_t(whole) * kDigestPiece, len % kDigestPiece);
  if (r < 0) {
    DIGEST_ERR("hash calculation failed, err: %d.\n\n", r);
    (void)qv_pf_cp_close(ctx);
    return -5;
  }
  r = qv_pf_cp_md_finish(ctx, digest, digest_len);
  if (r < 0) {
    DIGEST_ERR("The end of the hash calculation failed, err: %d.\n\n", r);
    r = -5;
  }
  (void)qv_pf_cp_close(ctx);
  return r;
}

}  // namespace secmgr
