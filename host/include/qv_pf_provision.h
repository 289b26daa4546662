// Provisioned settings of the device that a system task reads from the
// platform.
//
// The image-unwrapping key of the security manager: an RSA-1024 private
// key in CRT form whose public half wraps the content keys of encrypted TA
// images. On this host it is the file "image_unwrap.key" of the machine's
// directory (the machine names the directory to every task in the
// environment variable L4HOST_MACHINE_DIR); the test fixtures and the boot
// of the built system install the key that the build made.
//
// File format (little-endian, 475 bytes):
//   8 bytes  magic "QVIMGKEY"
//   u32      version 1
//   u32      key bytes 451
//   451      the key as in qv_pf_rsa1024_crt_key
//   u32      CRC-32 (IEEE 802.3) of every byte before it
//   u32      zero
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  QV_PF_PROV_RSA_MODULUS = 128,
  QV_PF_PROV_RSA_EXPONENT = 3,
  QV_PF_PROV_RSA_PART = 64,
};

// Big-endian numbers, as the platform crypto library takes them.
struct __attribute__((packed)) qv_pf_rsa1024_crt_key {
  uint8_t n[QV_PF_PROV_RSA_MODULUS];
  uint8_t e[QV_PF_PROV_RSA_EXPONENT];
  uint8_t p[QV_PF_PROV_RSA_PART];
  uint8_t q[QV_PF_PROV_RSA_PART];
  uint8_t dp[QV_PF_PROV_RSA_PART];
  uint8_t dq[QV_PF_PROV_RSA_PART];
  uint8_t qinv[QV_PF_PROV_RSA_PART];
};

// Fills *key: 0; -2 when the device has no such key; -22 when the setting
// is damaged (wrong size, magic, version or checksum); -5 when it cannot be
// read. *key is zeroed on every failure. The caller wipes it after use.
int qv_pf_prov_image_unwrap_key(struct qv_pf_rsa1024_crt_key *key);

#ifdef __cplusplus
}  // extern "C"
#endif
