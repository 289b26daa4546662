// The signed and encrypted TA image: what the security manager verifies and
// decrypts, and what the image tool writes.
//
// Layout of an image of L bytes:
//
//   [0, C)           the TA content: the ELF image, plain or AES-CTR encrypted
//   [C, C + 160)     the encryption header (only when encrypted)
//   [L - 313, L)     the signature trailer
//
// with C = L - 473 for an encrypted image and C = L - 313 for a plain one.
// The trailer's signature covers bytes [0, L - 256): the content, the
// header and the trailer up to the signature. An image without a trailer
// may still carry a header at L - 160 (it is refused, being unsigned).
//
// All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ta_image {

// ---- signature trailer (313 bytes at L - 313) --------------------------------
inline constexpr std::uint32_t kTrailerMagic = 0x0000AA6E;
inline constexpr std::uint32_t kNoCounter = 0xFFFFFFFF;  // the image has no counter
inline constexpr std::size_t kCertDigestSize = 32;       // SHA-256 of the signing certificate
inline constexpr std::size_t kNameDigestSize = 16;       // MD5
inline constexpr std::size_t kSignatureSize = 256;       // RSA-2048, PKCS#1 v1.5 over SHA-256

// Protocol versions of the signing tool. Protocol 1: the name digest is the
// MD5 of the TA's name. Protocol 2: it is the MD5 of the UUID's 32
// lower-case hex digits.
inline constexpr std::uint8_t kProtocolName = 1;
inline constexpr std::uint8_t kProtocolUuid = 2;

struct [[gnu::packed]] Sig_trailer {
  std::uint32_t magic;                        // kTrailerMagic
  std::uint32_t counter;                      // anti-rollback version (signed); kNoCounter: none
  std::uint8_t cert_digest[kCertDigestSize];  // the certificate store's key
  std::uint8_t name_digest[kNameDigestSize];  // by protocol, see above
  std::uint8_t protocol;                      // 1 or 2
  std::uint8_t signature[kSignatureSize];     // over bytes [0, L - 256)
};
inline constexpr std::size_t kTrailerSize = 313;
static_assert(sizeof(Sig_trailer) == kTrailerSize);
static_assert(offsetof(Sig_trailer, counter) == 4);
static_assert(offsetof(Sig_trailer, cert_digest) == 8);
static_assert(offsetof(Sig_trailer, name_digest) == 40);
static_assert(offsetof(Sig_trailer, protocol) == 56);
static_assert(offsetof(Sig_trailer, signature) == 57);

// The shortest image that can carry a trailer (one byte of content).
inline constexpr std::size_t kMinSignedImage = kTrailerSize + 1;
// Bytes of the image the signature covers: all but the signature itself.
[[nodiscard]] constexpr std::size_t signed_length(std::size_t image_length) {
  return image_length - kSignatureSize;
}

// ---- encryption header (160 bytes in front of the trailer) ------------------
inline constexpr std::uint8_t kEncMagic[8] = {0x00, 'E', 'N', 'C', '-', 'T', 'A', 0x00};
inline constexpr std::size_t kEncCrcCovered = 28;  // bytes 0..27
inline constexpr std::size_t kWrappedKeySize = 128;

struct [[gnu::packed]] Enc_header {
  std::uint8_t magic[8];                      // kEncMagic
  std::uint8_t opaque[20];                    // not interpreted (covered by the CRC)
  std::uint32_t crc;                          // CRC-32 (IEEE 802.3) of bytes 0..27
  std::uint8_t wrapped_key[kWrappedKeySize];  // the key block, RSA-1024 OAEP-SHA-256 encrypted
};
inline constexpr std::size_t kEncHeaderSize = 160;
static_assert(sizeof(Enc_header) == kEncHeaderSize);
static_assert(offsetof(Enc_header, crc) == 28);
static_assert(offsetof(Enc_header, wrapped_key) == 32);
// The part of the header a Verify_info keeps.
inline constexpr std::size_t kEncHeaderHead = 32;

// The header's checksum: CRC-32 (IEEE 802.3; reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final inversion).
[[nodiscard]] inline std::uint32_t crc32_ieee(const void *data, std::size_t len) {
  auto const *p = static_cast<const std::uint8_t *>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Where the header starts, with and without a trailer.
[[nodiscard]] constexpr std::size_t header_offset(std::size_t image_length, bool signed_image) {
  return image_length - (signed_image ? kTrailerSize + kEncHeaderSize : kEncHeaderSize);
}

// ---- key block (the RSA plaintext, at least 60 bytes) -----------------------
inline constexpr std::uint8_t kCipherAes = 1;
inline constexpr std::uint8_t kModeCtr = 3;
inline constexpr std::uint32_t kIvLength = 16;

struct [[gnu::packed]] Key_block {
  std::uint8_t cipher;     // kCipherAes
  std::uint8_t mode;       // kModeCtr
  std::uint8_t unused[2];  // not interpreted
  std::uint8_t key[32];    // the first key_len bytes are the AES key
  std::uint32_t key_len;   // 16, 24 or 32
  std::uint8_t iv[16];     // the initial counter block
  std::uint32_t iv_len;    // kIvLength
};
inline constexpr std::size_t kKeyBlockSize = 60;
static_assert(sizeof(Key_block) == kKeyBlockSize);
static_assert(offsetof(Key_block, key) == 4);
static_assert(offsetof(Key_block, key_len) == 36);
static_assert(offsetof(Key_block, iv) == 40);
static_assert(offsetof(Key_block, iv_len) == 56);

// The key block asks for AES-CTR with a usable key and IV.
[[nodiscard]] constexpr bool key_block_usable(const Key_block &k) {
  return k.cipher == kCipherAes && k.mode == kModeCtr &&
         (k.key_len == 16 || k.key_len == 24 || k.key_len == 32) && k.iv_len == kIvLength;
}

// Content bytes in front of the header (encrypted) or the trailer (plain).
[[nodiscard]] constexpr std::size_t content_length(std::size_t image_length, bool encrypted) {
  return image_length - kTrailerSize - (encrypted ? kEncHeaderSize : 0);
}

}  // namespace ta_image
