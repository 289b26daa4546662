// Curve groups and points of the big-number library with RAII: the NIST
// curves by name, SM2 and other short Weierstrass curves by parameters.
#pragma once

#include <mbedtls/ecp.h>

#include "mpi.h"
#include "optee_crypto/ecc.h"
#include "optee_crypto/sm2.h"

namespace optee_crypto {

class Ec_point {
 public:
  Ec_point() { mbedtls_ecp_point_init(&v_); }
  ~Ec_point() { mbedtls_ecp_point_free(&v_); }
  Ec_point(const Ec_point &) = delete;
  Ec_point &operator=(const Ec_point &) = delete;
  mbedtls_ecp_point *get() { return &v_; }
  const mbedtls_ecp_point *get() const { return &v_; }
  // An affine point from coordinates.
  bool set(Byte_view x, Byte_view y);
  bool is_zero() const { return mbedtls_ecp_is_zero(const_cast<mbedtls_ecp_point *>(&v_)) != 0; }

 private:
  mbedtls_ecp_point v_;
};

class Ec_group {
 public:
  Ec_group() { mbedtls_ecp_group_init(&g_); }
  ~Ec_group() { mbedtls_ecp_group_free(&g_); }
  Ec_group(const Ec_group &) = delete;
  Ec_group &operator=(const Ec_group &) = delete;
  mbedtls_ecp_group *get() { return &g_; }

  Status load(Ec_curve curve);
  Status load(const Sm2_curve &curve);
  size_t coordinate_length() const { return (g_.pbits + 7) / 8; }
  size_t order_length() const { return (g_.nbits + 7) / 8; }
  // A public point of this group (on the curve, not the point at infinity).
  Status check_public(const Ec_point &q) {
    return mbedtls_ecp_check_pubkey(&g_, q.get()) == 0 ? Status::ok : Status::bad_parameters;
  }
  // r = k * p (with the library's blinding).
  Status mul(Ec_point *r, const Mpi &k, const Ec_point &p);
  // r = k * G.
  Status mul_base(Ec_point *r, const Mpi &k);
  // r = m * G + n * q.
  Status muladd(Ec_point *r, const Mpi &m, const Mpi &n, const Ec_point &q);

 private:
  mbedtls_ecp_group g_;
};

}  // namespace optee_crypto
