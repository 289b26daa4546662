// The ciphers and the name hash of encrypted REE files.
//
// Header: AES-256-ECB over the 48 bytes under file_header_key (derived
// afresh for every call, wiped after it). Data: AES-256-CTR under
// client_storage_key; the counter block of data position p is the file's
// nonce, four zero bytes and p / 16 as a big-endian u32, and the key stream
// of a range begins p mod 16 bytes into it.
#pragma once

#include <cstdint>
#include <string_view>

#include "client.h"

namespace sst {

// SHA-256 of the base name of `path` (the characters after its last '/').
// 0, or the digest library's negative result.
[[nodiscard]] int interior_sha256(std::string_view path, uint8_t out[32]);

// The header cipher, in place over 48 bytes: 0, or the failing step's result.
[[nodiscard]] int interior_encrypt(const sst_storage_client &c, uint8_t *header);
[[nodiscard]] int interior_decrypt(const sst_storage_client &c, uint8_t *header);

// The data cipher over len bytes of data position p (in and out may be the
// same buffer): 0, or the failing step's result.
[[nodiscard]] int interior_ctr(const sst_storage_client &c, const uint8_t nonce[8], uint64_t p,
                               const uint8_t *in, uint8_t *out, uint32_t len);

}  // namespace sst
