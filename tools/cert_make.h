// The certificate tool's core: fresh RSA keys and X.509 certificates (DER)
// with mbedtls, and the files of the boot ROM's certificate store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/pk.h>

#include <qv_pf_provision.h>

#include "mbed_util.h"

namespace tee_tools {

class Key_maker {
 public:
  [[nodiscard]] bool ok() const { return rng_.status() == 0; }

  // A fresh RSA key of `bits` with exponent 65537 into `pk` (initialised by
  // the caller). "" or what failed.
  [[nodiscard]] std::string rsa_key(mbedtls_pk_context &pk, unsigned bits);

  struct Cert_request {
    std::string subject;  // e.g. "CN=zq,O=Example TEE"
    std::string issuer;   // the issuer's subject
    mbedtls_pk_context *subject_key = nullptr;
    mbedtls_pk_context *issuer_key = nullptr;
    bool ca = false;  // basicConstraints CA:TRUE, keyCertSign
    std::string not_before = "20240101000000";
    std::string not_after = "20491231235959";
    std::uint64_t serial = 1;
  };
  // A certificate in DER. "" or what failed.
  [[nodiscard]] std::string certificate(const Cert_request &r, std::vector<std::uint8_t> &der);

  [[nodiscard]] mbedtls_ctr_drbg_context *drbg() { return rng_.get(); }

 private:
  Drbg rng_{"ta certificate tool"};
};

// The private key in PEM, the public key in DER.
[[nodiscard]] std::string private_key_pem(mbedtls_pk_context &pk, std::vector<std::uint8_t> &out);
[[nodiscard]] std::string public_key_der(mbedtls_pk_context &pk, std::vector<std::uint8_t> &out);
// An RSA-1024 key in the CRT form of the platform's key setting.
[[nodiscard]] std::string rsa1024_crt_key(mbedtls_pk_context &pk, qv_pf_rsa1024_crt_key &out);

// A key file of the ROM: u32 length N (little-endian) and the N bytes.
[[nodiscard]] std::vector<std::uint8_t> key_file(const std::vector<std::uint8_t> &cert);

}  // namespace tee_tools
