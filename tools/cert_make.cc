/*
 * Generates RSA keys, issues X.509 certificates and converts keys to the forms in which they are
 * stored. Key_maker's methods draw their randomness from its one generator, so ok() should hold
 * before they are used; the free functions only convert what they are given. Errors travel as
 * mbedtls codes in `r` and become text on return, with an empty string for success.
 */
#include "cert_make.h"

#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

namespace tee_tools {

namespace {

// Ties a big number to its scope, so each early or late return frees it; mbedtls also zeroes the
// limbs when freeing, which matters for private key parts.
struct Mpi {
  mbedtls_mpi m;
  Mpi() { mbedtls_mpi_init(&m); }
  ~Mpi() { mbedtls_mpi_free(&m); }
};

}  // namespace

// The setup gives the context its RSA type, without which mbedtls_pk_rsa has nothing to hand to
// the generator. mbedtls refuses a context that is already set up, so `pk` must be fresh.
std::string Key_maker::rsa_key(mbedtls_pk_context &pk, unsigned bits) {
  int r = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
  if (r != 0) return mbed_error("pk setup failed", r);
  r = mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, rng_.get(), bits, 65537);
  return r == 0 ? std::string() : mbed_error("RSA key generation failed", r);
}

// Each step runs only while r is 0, so the first error is kept and control still reaches the one
// call that frees crt. The writer keeps pointers to both keys, which must outlive this call.
std::string Key_maker::certificate(const Cert_request &q, std::vector<std::uint8_t> &der) {
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  Mpi serial;
  // The mask keeps the serial within 31 bits and so never negative: 0x80000001 becomes 1.
  int r = mbedtls_mpi_lset(&serial.m, mbedtls_mpi_sint(q.serial & 0x7FFFFFFF));
  std::string why;
  if (r == 0) {
    mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&crt, q.subject_key);
    mbedtls_x509write_crt_set_issuer_key(&crt, q.issuer_key);
    r = mbedtls_x509write_crt_set_serial(&crt, &serial.m);
  }
  if (r == 0) r = mbedtls_x509write_crt_set_subject_name(&crt, q.subject.c_str());
  if (r == 0) r = mbedtls_x509write_crt_set_issuer_name(&crt, q.issuer.c_str());
  if (r == 0) r = mbedtls_x509write_crt_set_validity(&crt, q.not_before.c_str(), q.not_after.c_str());
  // A CA gets path length 0, so it may issue end-entity certificates but no further CAs; -1 leaves
  // the limit out.
  if (r == 0) r = mbedtls_x509write_crt_set_basic_constraints(&crt, q.ca ? 1 : 0, q.ca ? 0 : -1);
  if (r == 0)
    r = mbedtls_x509write_crt_set_key_usage(&crt,
                                            q.ca ? (MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN)
                                                 : MBEDTLS_X509_KU_DIGITAL_SIGNATURE);
  // Both identifiers are hashes of the public keys set above, so the keys must be in place first.
  if (r == 0) r = mbedtls_x509write_crt_set_subject_key_identifier(&crt);
  if (r == 0 && !q.ca) r = mbedtls_x509write_crt_set_authority_key_identifier(&crt);
  std::vector<std::uint8_t> buf(8192);
  int len = 0;
  if (r == 0) {
    len = mbedtls_x509write_crt_der(&crt, buf.data(), buf.size(), mbedtls_ctr_drbg_random, rng_.get());
    if (len < 0) r = len;
  }
  mbedtls_x509write_crt_free(&crt);
  if (r != 0) return mbed_error(("certificate " + q.subject + " failed").c_str(), r);
  // The DER sits at the end of the buffer.
  der.assign(buf.end() - len, buf.end());
  return {};
}

std::string private_key_pem(mbedtls_pk_context &pk, std::vector<std::uint8_t> &out) {
  std::vector<std::uint8_t> buf(16000);
  const int r = mbedtls_pk_write_key_pem(&pk, buf.data(), buf.size());
  if (r != 0) return mbed_error("writing the private key failed", r);
  // mbedtls writes the PEM as a NUL-terminated string at the front of the buffer; strlen leaves
  // out the NUL and the unused rest.
  out.assign(buf.begin(), buf.begin() + std::strlen(reinterpret_cast<const char *>(buf.data())));
  std::memset(buf.data(), 0, buf.size());
  return {};
}

std::string public_key_der(mbedtls_pk_context &pk, std::vector<std::uint8_t> &out) {
  std::vector<std::uint8_t> buf(4096);
  const int len = mbedtls_pk_write_pubkey_der(&pk, buf.data(), buf.size());
  if (len < 0) return mbed_error("writing the public key failed", len);
  // As with certificates, mbedtls fills the buffer from its end: 294 bytes would occupy 3802 to
  // 4095.
  out.assign(buf.end() - len, buf.end());
  return {};
}

// Needs a private key, as the export of p, q and d fails on a public one. Numbers are written
// big-endian and zero-padded on the left to fill each field. After an error `out` may be partly
// filled.
std::string rsa1024_crt_key(mbedtls_pk_context &pk, qv_pf_rsa1024_crt_key &out) {
  if (mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA || mbedtls_pk_get_len(&pk) != sizeof out.n)
    return "the image key must be an RSA-1024 key";
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(pk);
  Mpi n, p, q, d, e, dp, dq, qp;
  int r = mbedtls_rsa_export(rsa, &n.m, &p.m, &q.m, &d.m, &e.m);
  if (r == 0) r = mbedtls_rsa_export_crt(rsa, &dp.m, &dq.m, &qp.m);
  if (r == 0) r = mbedtls_mpi_write_binary(&n.m, out.n, sizeof out.n);
  if (r == 0) r = mbedtls_mpi_write_binary(&e.m, out.e, sizeof out.e);
  if (r == 0) r = mbedtls_mpi_write_binary(&p.m, out.p, sizeof out.p);
  if (r == 0) r = mbedtls_mpi_write_binary(&q.m, out.q, sizeof out.q);
  if (r == 0) r = mbedtls_mpi_write_binary(&dp.m, out.dp, sizeof out.dp);
  if (r == 0) r = mbedtls_mpi_write_binary(&dq.m, out.dq, sizeof out.dq);
  if (r == 0) r = mbedtls_mpi_write_binary(&qp.m, out.qinv, sizeof out.qinv);
  return r == 0 ? std::string() : mbed_error("exporting the image key failed", r);
}

// On a little-endian host, an 800-byte certificate gives 804 bytes starting 20 03 00 00. An empty
// one gives four zero bytes.
std::vector<std::uint8_t> key_file(const std::vector<std::uint8_t> &cert) {
  const auto n = std::uint32_t(cert.size());
  std::vector<std::uint8_t> f(sizeof n + cert.size());
  std::memcpy(f.data(), &n, sizeof n);
  if (!cert.empty()) std::memcpy(f.data() + sizeof n, cert.data(), cert.size());
  return f;
}

}  // namespace tee_tools
