// Key generation for every object type.
#pragma once

#include <cstdint>
#include <vector>

#include <optee/object.h>

#include "object_types.h"

namespace optee {

// Makes a key of `bits` for type `t` from the domain parameters `params`
// (DSA: prime, subprime, base; DH: prime, base, optional subprime and x
// bits; ECDSA, ECDH: the curve; RSA: an optional public exponent) and gives
// its attributes in the type's order. BAD_PARAMETERS for missing or bad
// parameters; OUT_OF_MEMORY; GENERIC when the generator fails.
[[nodiscard]] std::uint32_t generate_key(const Type_info &t, std::uint32_t bits,
                                         const std::vector<Attribute> &params, std::vector<Attribute> &out);

}  // namespace optee
