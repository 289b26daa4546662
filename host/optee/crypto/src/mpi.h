// Big numbers of the big-number library with RAII, and conversions from and
// to big-endian bytes.
#pragma once

#include <mbedtls/bignum.h>

#include "optee_crypto/status.h"

namespace optee_crypto {

class Mpi {
 public:
  Mpi() { mbedtls_mpi_init(&v_); }
  explicit Mpi(Byte_view b) : Mpi() { ok_ = mbedtls_mpi_read_binary(&v_, b.data(), b.size()) == 0; }
  ~Mpi() { mbedtls_mpi_free(&v_); }  // wipes the limbs
  Mpi(const Mpi &) = delete;
  Mpi &operator=(const Mpi &) = delete;

  mbedtls_mpi *get() { return &v_; }
  const mbedtls_mpi *get() const { return &v_; }
  bool ok() const { return ok_; }
  size_t bits() const { return mbedtls_mpi_bitlen(&v_); }
  size_t bytes() const { return mbedtls_mpi_size(&v_); }
  bool is_zero() const { return mbedtls_mpi_cmp_int(&v_, 0) == 0; }

  // Big-endian, left-padded to len bytes; false when it does not fit.
  bool write(uint8_t *out, size_t len) const { return mbedtls_mpi_write_binary(&v_, out, len) == 0; }
  Bytes to_bytes(size_t len) const {
    Bytes b(len);
    if (!write(b.data(), len)) b.clear();
    return b;
  }
  Secret to_secret(size_t len) const {
    Secret b(len);
    if (!write(b.data(), len)) b.clear();
    return b;
  }

 private:
  mbedtls_mpi v_;
  bool ok_ = true;
};

}  // namespace optee_crypto
