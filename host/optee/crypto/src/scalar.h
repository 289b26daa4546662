// A random scalar k in [1, m - 1]: k = (c mod (m - 1)) + 1 for c of 64 bits
// more than m, so that the bias is negligible. Tests that replay a
// published example give c = k - 1 through the random source.
#pragma once

#include "mpi.h"

namespace optee_crypto {

Status random_scalar(const Mpi &m, Mpi *k, Rng rng);

// A call of the big-number library whose failure ends the function with
// Status::failed.
#define OPTEE_CRYPTO_MPI(call)              \
  do {                                      \
    if ((call) != 0) return Status::failed; \
  } while (0)

}  // namespace optee_crypto
