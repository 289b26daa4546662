// libqVcrypto: RSA-1024 private-key decryption with a key given by its CRT
// parts, raw or as an RSAES-OAEP-SHA-256 key unwrap.
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <qv_pf_crypto.h>

#include <cstring>

#include "qv_pf_cp_context.h"
#include "random.h"
#include "status.h"

namespace {

constexpr size_t modulus_len = QV_PF_CP_RSA_MODULUS_LEN;
constexpr size_t part_len = QV_PF_CP_RSA_PART_LEN;

struct Key_parts {
  const uint8_t *n, *e, *p, *q, *dp, *dq, *qinv;
};

// An mbedtls RSA context that frees (and so wipes) its numbers on every path.
class Rsa_key {
 public:
  explicit Rsa_key(int padding, int hash) { mbedtls_rsa_init(&rsa_, padding, hash); }
  ~Rsa_key() { mbedtls_rsa_free(&rsa_); }
  Rsa_key(const Rsa_key &) = delete;
  Rsa_key &operator=(const Rsa_key &) = delete;

  // Loads the key: n, p, q and e give d, the given CRT parts replace the
  // derived ones, and the whole key must then be consistent.
  [[nodiscard]] int load(const Key_parts &k) {
    if (mbedtls_rsa_import_raw(&rsa_, k.n, modulus_len, k.p, part_len, k.q, part_len, nullptr, 0, k.e,
                               QV_PF_CP_RSA_EXPONENT_LEN) != 0 ||
        mbedtls_rsa_complete(&rsa_) != 0)
      return qvcrypto::err_param;
    if (mbedtls_rsa_get_len(&rsa_) != modulus_len) return qvcrypto::err_param;
    if (mbedtls_mpi_read_binary(&rsa_.DP, k.dp, part_len) != 0 ||
        mbedtls_mpi_read_binary(&rsa_.DQ, k.dq, part_len) != 0 ||
        mbedtls_mpi_read_binary(&rsa_.QP, k.qinv, part_len) != 0)
      return qvcrypto::err_no_memory;
    return mbedtls_rsa_check_privkey(&rsa_) == 0 ? qvcrypto::ok : qvcrypto::err_param;
  }

  mbedtls_rsa_context *get() { return &rsa_; }

 private:
  mbedtls_rsa_context rsa_;
};

// A stack buffer wiped when it goes.
struct Secret_block {
  unsigned char bytes[modulus_len];
  ~Secret_block() { mbedtls_platform_zeroize(bytes, sizeof bytes); }
};

int check_call(qv_pf_cp_context *ctx, const Key_parts &k, const void *in, uint32_t in_len, void *out,
               uint32_t *out_len) {
  if (!ctx || ctx->cls != QV_PF_CP_CLASS_ASYM || ctx->alg != QV_PF_CP_RSA_CRT) return qvcrypto::err_context;
  if (!k.n || !k.e || !k.p || !k.q || !k.dp || !k.dq || !k.qinv) return qvcrypto::err_param;
  if (!in || in_len != modulus_len || !out || !out_len) return qvcrypto::err_param;
  return qvcrypto::ok;
}

}  // namespace

extern "C" {

int qv_pf_cp_ac_rsadec_crt(qv_pf_cp_context *ctx, const uint8_t *n, const uint8_t *e, const uint8_t *p,
                           const uint8_t *q, const uint8_t *dp, const uint8_t *dq, const uint8_t *qinv,
                           const void *opt, uint32_t opt_len, const void *in, uint32_t in_len, void *out,
                           uint32_t *out_len) {
  Key_parts k{n, e, p, q, dp, dq, qinv};
  if (int r = check_call(ctx, k, in, in_len, out, out_len); r != qvcrypto::ok) return r;
  if (opt || opt_len != 0) return qvcrypto::err_param;
  if (*out_len < modulus_len) return qvcrypto::err_short_buffer;

  Rsa_key key(MBEDTLS_RSA_PKCS_V15, 0);
  if (int r = key.load(k); r != qvcrypto::ok) return r;
  Secret_block plain;
  if (mbedtls_rsa_private(key.get(), qvcrypto::mbedtls_random, nullptr,
                          static_cast<const unsigned char *>(in), plain.bytes) != 0)
    return qvcrypto::err_failed;
  std::memcpy(out, plain.bytes, modulus_len);
  *out_len = modulus_len;
  return qvcrypto::ok;
}

int qv_pf_cp_ac_rsadec_oaep_sha256_crt(qv_pf_cp_context *ctx, const uint8_t *n, const uint8_t *e,
                                       const uint8_t *p, const uint8_t *q, const uint8_t *dp,
                                       const uint8_t *dq, const uint8_t *qinv, const void *opt,
                                       uint32_t opt_len, const void *in, uint32_t in_len, void *out,
                                       uint32_t *out_len) {
  Key_parts k{n, e, p, q, dp, dq, qinv};
  if (int r = check_call(ctx, k, in, in_len, out, out_len); r != qvcrypto::ok) return r;
  if (!opt && opt_len != 0) return qvcrypto::err_param;

  Rsa_key key(MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  if (int r = key.load(k); r != qvcrypto::ok) return r;
  Secret_block plain;
  size_t plain_len = 0;
  if (mbedtls_rsa_rsaes_oaep_decrypt(key.get(), qvcrypto::mbedtls_random, nullptr, MBEDTLS_RSA_PRIVATE,
                                     static_cast<const unsigned char *>(opt), opt_len, &plain_len,
                                     static_cast<const unsigned char *>(in), plain.bytes,
                                     sizeof plain.bytes) != 0)
    return qvcrypto::err_failed;
  if (*out_len < plain_len) return qvcrypto::err_short_buffer;
  std::memcpy(out, plain.bytes, plain_len);
  *out_len = static_cast<uint32_t>(plain_len);
  return qvcrypto::ok;
}

}  // extern "C"
