// What the image and certificate tools share over mbedtls: error text, a
// seeded random generator and an owned key.
#pragma once

#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

namespace tee_tools {

// "<what> (-0x<code>)".
[[nodiscard]] std::string mbed_error(const char *what, int r);

// CTR-DRBG over the system's entropy, seeded with `personalisation`;
// status() is 0 or the seeding's error.
class Drbg {
 public:
  explicit Drbg(const char *personalisation);
  ~Drbg();
  Drbg(const Drbg &) = delete;
  Drbg &operator=(const Drbg &) = delete;
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] mbedtls_ctr_drbg_context *get() { return &drbg_; }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  int status_;
};

// An mbedtls key context, freed with its owner.
struct Pk {
  mbedtls_pk_context pk;
  Pk() { mbedtls_pk_init(&pk); }
  ~Pk() { mbedtls_pk_free(&pk); }
  Pk(const Pk &) = delete;
  Pk &operator=(const Pk &) = delete;
};

}  // namespace tee_tools
