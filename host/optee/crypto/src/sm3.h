// SM3 compression and padding, in the shape of the other digest contexts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace optee_crypto {

struct Sm3_context {
  uint32_t v[8];
  uint8_t block[64];
  size_t used;     // bytes in block
  uint64_t total;  // message bytes so far
};

void sm3_starts(Sm3_context *ctx);
void sm3_update(Sm3_context *ctx, const uint8_t *data, size_t len);
void sm3_finish(Sm3_context *ctx, uint8_t out[32]);

}  // namespace optee_crypto
