/*
 * Wraps the mbedtls calls that parse a certificate, check it against one CA and check an image
 * signature. Each function parses its certificates afresh from raw bytes and frees them on return,
 * so no state outlives a call. Callers see only 0 or -1; the mbedtls codes go to the log or
 * standard output.
 */
#include "sec_cert_util.h"

#include <cstdio>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include "../util/sec_digest_util.h"
#include "../util/sec_log.h"

#define CERT_ERR(fmt, ...) SEC_ERR("sec_cert_util", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

// A parsed certificate, freed on every path.
struct Crt {
  mbedtls_x509_crt c;
  // The init must come before any parse, because the destructor frees the structure even when
  // parsing failed or never ran.
  Crt() { mbedtls_x509_crt_init(&c); }
  ~Crt() { mbedtls_x509_crt_free(&c); }
  // A copy would share the parsed chain's heap memory, and both destructors would free it.
  Crt(const Crt &) = delete;
  Crt &operator=(const Crt &) = delete;
};

}  // namespace

int verify_cert_valid(const std::uint8_t *cert, std::size_t len) {
  if (!cert || len == 0) return -1;
  Crt crt;
  const int r = mbedtls_x509_crt_parse(&crt.c, cert, len);
  // For PEM input mbedtls can return a positive count of certificates it could not parse; testing
  // for non-zero refuses such a partial result as well.
  if (r != 0) {
    CERT_ERR(" failed\n  !  mbedtls_x509_crt_parse returned -0x%x\n\n\n", unsigned(-r));
    return -1;
  }
  return 0;
}

int verify_cert_chain(const std::uint8_t *ca, std::size_t ca_len, const std::uint8_t *cert, std::size_t len) {
  if (!ca || ca_len == 0 || !cert || len == 0) return -1;
  Crt trusted, leaf;
  int r = mbedtls_x509_crt_parse(&trusted.c, ca, ca_len);
  if (r != 0) {
    CERT_ERR(" failed  !  mbedtls_x509_crt_parse returned -0x%x\n\n\n", unsigned(-r));
    return -1;
  }
  r = mbedtls_x509_crt_parse(&leaf.c, cert, len);
  if (r != 0) {
    CERT_ERR(" failed  !  mbedtls_x509_crt_parse returned -0x%x\n\n\n", unsigned(-r));
    return -1;
  }
  std::uint32_t flags = 0;
  // The two null pointers after the trusted certificate stand for no revocation list and no
  // expected name; the last two mean no callback.
  r = mbedtls_x509_crt_verify(&leaf.c, &trusted.c, nullptr, nullptr, &flags, nullptr, nullptr);
  if (r == 0) return 0;
  // Dates are not enforced: there is no trusted time here.
  constexpr std::uint32_t kDateFlags = MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE;
  // Only the general verification error is forgiven, and only when no flag besides the two date
  // flags is set. Expired alone (0x01) leaves 0 after masking and passes; expired and not trusted
  // (0x01 | 0x08) leaves 0x08 and fails. Another error code fails whatever the flags hold.
  if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && (flags & ~kDateFlags) == 0) return 0;
  CERT_ERR(" failed  !  mbedtls_x509_crt_verify returned %d (flags=0x%x)\n\n\n", r, flags);
  return -1;
}

int verify_image(const std::uint8_t *cert, std::size_t len, const std::uint8_t *data, std::uint32_t data_len,
                 const std::uint8_t *signature, std::size_t sig_len) {
  std::uint8_t hash[32];
  std::uint32_t hash_len = sizeof hash;
  int r = qv_digest(kDigestSha256, data, data_len, hash, &hash_len);
  if (r != 0) {
    CERT_ERR(" failed\n  !  qv_digest returned -0x%x\n\n\n", unsigned(-r));
    return -1;
  }
  if (!cert || len == 0 || !signature) return -1;
  Crt crt;
  r = mbedtls_x509_crt_parse(&crt.c, cert, len);
  if (r != 0) {
    CERT_ERR(" failed\n  !  mbedtls_x509_crt_parse returned -0x%x\n\n\n", unsigned(-r));
    return -1;
  }
  // The signature covers the digest, so mbedtls gets the hash with its algorithm, not the data.
  // The key is the one in the first certificate parsed from the given bytes.
  r = mbedtls_pk_verify(&crt.c.pk, MBEDTLS_MD_SHA256, hash, hash_len, signature, sig_len);
  if (r != 0) {
    std::printf(" failed\n  !  mbedtls_pk_verify returned -0x%x\n\n", unsigned(-r));
    std::fflush(stdout);
    return -1;
  }
  return 0;
}

}  // namespace secmgr
