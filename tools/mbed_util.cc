/*
 * Turns mbedtls error codes into text and manages the lifetime of a seeded random generator.
 */
#include "mbed_util.h"

#include <cstdio>
#include <cstring>

namespace tee_tools {

// mbedtls codes are negative, so r is negated for printing: -0x4080 gives " (-0x4080)".
std::string mbed_error(const char *what, int r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " (-0x%04x)", unsigned(-r));
  return std::string(what) + buf;
}

Drbg::Drbg(const char *personalisation) {
  mbedtls_entropy_init(&entropy_);
  mbedtls_ctr_drbg_init(&drbg_);
  status_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                  reinterpret_cast<const unsigned char *>(personalisation),
                                  std::strlen(personalisation));
}

// The generator refers to entropy_ for reseeding, so it is freed first.
Drbg::~Drbg() {
  mbedtls_ctr_drbg_free(&drbg_);
  mbedtls_entropy_free(&entropy_);
}

}  // namespace tee_tools
