// SM3 hash: 512-bit blocks, 256-bit result, message expansion to 68 + 64
// words and 64 rounds of compression.
#include "sm3.h"

#include <algorithm>
#include <cstring>

namespace optee_crypto {
namespace {

constexpr uint32_t rotl(uint32_t x, unsigned n) {
  // Round numbers up to 63 arrive here, so the count wraps at 32. A count of 0 is returned early
  // because a 32-bit shift by 32 is undefined.
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}
constexpr uint32_t p0(uint32_t x) {
  return x ^ rotl(x, 9) ^ rotl(x, 17);
}
constexpr uint32_t p1(uint32_t x) {
  return x ^ rotl(x, 15) ^ rotl(x, 23);
}

uint32_t load_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Mixes one 64-byte block into the chaining value v. Words 64 to 67 of w exist only because w1[j]
// needs w[j + 4] up to j = 63.
void compress(uint32_t v[8], const uint8_t *block) {
  uint32_t w[68];
  uint32_t w1[64];
  for (int j = 0; j < 16; ++j)
    w[j] = load_be32(block + 4 * j);
  for (int j = 16; j < 68; ++j)
    w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
  for (int j = 0; j < 64; ++j)
    w1[j] = w[j] ^ w[j + 4];

  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (int j = 0; j < 64; ++j) {
    uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
    uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, unsigned(j)), 7);
    uint32_t ss2 = ss1 ^ rotl(a, 12);
    uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
    uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
    uint32_t tt1 = ff + d + ss2 + w1[j];
    uint32_t tt2 = gg + h + ss1 + w[j];
    d = c;
    c = rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = rotl(f, 19);
    f = e;
    e = p0(tt2);
  }
  // The old chaining value is folded in by xor, so v must stay unchanged during the rounds.
  v[0] ^= a;
  v[1] ^= b;
  v[2] ^= c;
  v[3] ^= d;
  v[4] ^= e;
  v[5] ^= f;
  v[6] ^= g;
  v[7] ^= h;
}

}  // namespace

void sm3_starts(Sm3_context *ctx) {
  static constexpr uint32_t iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                     0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
  std::memcpy(ctx->v, iv, sizeof iv);
  ctx->used = 0;
  ctx->total = 0;
}

// Tops up a partly filled block first, then compresses whole blocks straight from the input and
// keeps the rest. On return used is below 64, which sm3_finish() relies on.
void sm3_update(Sm3_context *ctx, const uint8_t *data, size_t len) {
  ctx->total += len;
  if (ctx->used) {
    size_t take = std::min(len, sizeof ctx->block - ctx->used);
    std::memcpy(ctx->block + ctx->used, data, take);
    ctx->used += take;
    data += take;
    len -= take;
    if (ctx->used < sizeof ctx->block) return;
    compress(ctx->v, ctx->block);
    ctx->used = 0;
  }
  for (; len >= 64; data += 64, len -= 64)
    compress(ctx->v, data);
  if (len) std::memcpy(ctx->block, data, len);
  ctx->used = len;
}

void sm3_finish(Sm3_context *ctx, uint8_t out[32]) {
  // Taken before padding, since sm3_update() adds the padding bytes to total as well.
  uint64_t bits = ctx->total * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes buffered: 53 + 8 fills one
  // block; with 60: 60 + 8 fills two.
  size_t padlen = (ctx->used < 56 ? 56 : 120) - ctx->used;
  for (int i = 0; i < 8; ++i)
    pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
  sm3_update(ctx, pad, padlen + 8);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->v[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->v[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->v[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->v[i]);
  }
}

}  // namespace optee_crypto
