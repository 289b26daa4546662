// Keys of the asymmetric states, read from their key objects.
#pragma once

#include "optee_crypto/dh.h"
#include "optee_crypto/dsa.h"
#include "optee_crypto/ecc.h"
#include "optee_crypto/rsa.h"
#include "optee_crypto/sm2.h"
#include "state.h"

namespace optee_crypto {

uint32_t load_rsa(utee_handle obj, bool need_private, Rsa_key *k);
uint32_t load_dsa(utee_handle obj, bool need_private, Dsa_key *k);
uint32_t load_dh(utee_handle obj, Dh_key *k);
// The key's curve must be `curve`.
uint32_t load_ec(utee_handle obj, Ec_curve curve, bool need_private, Ec_key *k);
uint32_t load_sm2(utee_handle obj, bool need_private, Sm2_key *k);

}  // namespace optee_crypto
