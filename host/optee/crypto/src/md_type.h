// The digest identifiers of the big-number library for our digests.
#pragma once

#include <mbedtls/md.h>

#include "optee_crypto/digest.h"

namespace optee_crypto {

// MBEDTLS_MD_NONE for SM3, which that library does not have.
mbedtls_md_type_t md_type(Digest_alg alg);

}  // namespace optee_crypto
