/*
 * Draws scalars in a nonzero range by reducing an oversized random number; the SM2 code takes its
 * nonces and private keys from here.
 */
#include "scalar.h"

namespace optee_crypto {

Status random_scalar(const Mpi &m, Mpi *k, Rng rng) {
  // For m = 2 the only result is 1; below that the range is empty.
  if (mbedtls_mpi_cmp_int(m.get(), 2) < 0) return Status::bad_parameters;
  Secret c(m.bytes() + 8);
  if (rng.f(rng.ctx, c.data(), c.size()) != 0) return Status::failed;
  Mpi cv(c), m1;
  OPTEE_CRYPTO_MPI(mbedtls_mpi_sub_int(m1.get(), m.get(), 1));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_mod_mpi(k->get(), cv.get(), m1.get()));
  OPTEE_CRYPTO_MPI(mbedtls_mpi_add_int(k->get(), k->get(), 1));
  return Status::ok;
}

}  // namespace optee_crypto
