// SM4 block cipher: 128-bit blocks and keys, 32 rounds.
#pragma once

#include <cstdint>

namespace optee_crypto {

struct Sm4_key {
  uint32_t rk[32];
};

void sm4_set_key(Sm4_key *key, const uint8_t mk[16], bool decrypt);
void sm4_crypt_block(const Sm4_key *key, const uint8_t in[16], uint8_t out[16]);

}  // namespace optee_crypto
