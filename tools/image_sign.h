// The image tool's core: turns a built TA image into a signed and, when
// asked, encrypted image in the security manager's format
// (<ta_image_format.h>).
//
//   content   the image, or its AES-CTR encryption under a fresh key and IV
//   header    "\0ENC-TA\0", 20 bytes, CRC-32 of bytes 0..27, and the key
//             block (cipher 1, mode 3, key, key length, IV, IV length)
//             wrapped with the image key's public half (RSA-1024,
//             RSAES-OAEP with SHA-256 and an empty label)
//   trailer   magic, counter, SHA-256 of the signing certificate, the name
//             digest (protocol 1: MD5 of the name; protocol 2: MD5 of the
//             UUID's 32 lower-case hex digits), the protocol, and the
//             RSA-2048 PKCS#1 v1.5 signature over SHA-256 of every byte
//             before the signature
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <mbedtls/pk.h>

namespace tee_tools {

struct Sign_options {
  std::uint8_t protocol = 2;
  std::uint32_t counter = 0xFFFFFFFF;  // none
  // Protocol 2: the UUID's 32 hex digits; protocol 1: the TA's name.
  std::string name_text;
  // The signing certificate as the store keeps it (DER).
  std::vector<std::uint8_t> cert;
  mbedtls_pk_context *signing_key = nullptr;  // RSA-2048 private key
  // Encryption: the image key's public half (RSA-1024); null: plain.
  mbedtls_pk_context *wrap_key = nullptr;
  std::uint32_t aes_key_len = 16;  // 16, 24 or 32
};

// Signs (and encrypts) `image` in place. "" or what failed.
[[nodiscard]] std::string sign_image(std::vector<std::uint8_t> &image, const Sign_options &o);

// The digests of the trailer.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t> &bytes);
[[nodiscard]] std::array<std::uint8_t, 16> md5(const std::string &text);

// Keys in PEM or DER files. "" or what failed.
[[nodiscard]] std::string load_private_key(const std::string &path, mbedtls_pk_context &pk);
[[nodiscard]] std::string load_public_key(const std::string &path, mbedtls_pk_context &pk);

// Writes a whole new file (replacing one). "" or what failed.
[[nodiscard]] std::string write_new_file(const std::string &path, const std::vector<std::uint8_t> &bytes);

}  // namespace tee_tools
