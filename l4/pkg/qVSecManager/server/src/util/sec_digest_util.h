// qv_digest: a digest over the platform crypto library, fed in pieces of at
// most 1024 bytes so that a whole TA image is digested where it lies.
#pragma once

#include <cstdint>

namespace secmgr {

// Algorithms of qv_digest and the platform digest each one selects.
enum Digest_alg : std::uint32_t {
  kDigestMd5 = 1,     // 0x1000, 16 bytes: name digests
  kDigestSha1 = 2,    // 0x1001
  kDigestSha224 = 3,  // 0x1002
  kDigestSha256 = 4,  // 0x1003, 32 bytes: certificate and image digests
  kDigestSha384 = 5,  // 0x1004
  kDigestSha512 = 6,  // 0x1005
};

inline constexpr std::uint32_t kDigestPiece = 1024;

// Digests `len` bytes of `data` into `digest`; *digest_len is its capacity
// on entry and the digest's length on return. 0; -1 missing or empty
// arguments; -3 an algorithm not listed; -4 the digest could not be
// started; -5 it failed on the way.
[[nodiscard]] int qv_digest(std::uint32_t alg, const void *data, std::uint32_t len, std::uint8_t *digest,
                            std::uint32_t *digest_len);

}  // namespace secmgr
