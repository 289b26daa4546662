// The mbedtls steps of the certificate store: parse a certificate, verify a
// certificate against one CA, verify an image signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace secmgr {

// 0 when the bytes parse as an X.509 certificate; -1 otherwise (logged).
// Validity dates are not compared with the present time.
[[nodiscard]] int verify_cert_valid(const std::uint8_t *cert, std::size_t len);

// 0 when `cert` verifies with `ca` as the only trusted certificate (no
// revocation list, no expected name); a certificate that has expired or is
// not yet valid passes. -1 otherwise (logged).
[[nodiscard]] int verify_cert_chain(const std::uint8_t *ca, std::size_t ca_len, const std::uint8_t *cert,
                                    std::size_t len);

// 0 when `signature` is the signature of `cert`'s key over the SHA-256 of
// `data`; -1 otherwise.
[[nodiscard]] int verify_image(const std::uint8_t *cert, std::size_t len, const std::uint8_t *data,
                               std::uint32_t data_len, const std::uint8_t *signature, std::size_t sig_len);

}  // namespace secmgr
