// The encrypted REE file of a file client: a 48-byte header encrypted with
// AES-256-ECB under the client's file header key, then the client's data,
// encrypted with AES-256-CTR under the client's storage key; data position
// p lies at REE offset p + 48.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sst {

// REE folder of every client file; a client name follows it.
inline constexpr char kSstFilePrefix[] = "/data/vendor/pyx/";
inline constexpr size_t kSstFilePrefixLen = sizeof kSstFilePrefix - 1;  // 17
// A whole REE path with its NUL fits 256 bytes, so a name has at most 238
// characters.
inline constexpr size_t kSstPathMax = 256;
inline constexpr size_t kSstNameMax = kSstPathMax - kSstFilePrefixLen - 1;
static_assert(kSstFilePrefixLen == 17 && kSstNameMax == 238);

inline constexpr uint32_t kSstFileMagic = 0x46434E45;  // "ENCF"
inline constexpr uint32_t kSstFileVersion = 1;

// The header before encryption, little-endian.
struct [[gnu::packed]] Sst_file_header {
  uint32_t magic;         // kSstFileMagic
  uint32_t version;       // kSstFileVersion
  uint8_t nonce[8];       // drawn at creation, never changed
  uint8_t name_hash[32];  // SHA-256 of the REE path's base name
};
static_assert(sizeof(Sst_file_header) == 48);
static_assert(offsetof(Sst_file_header, nonce) == 8);
static_assert(offsetof(Sst_file_header, name_hash) == 16);

inline constexpr uint32_t kSstHeaderSize = sizeof(Sst_file_header);

// REE offsets and sizes are 32-bit: no data position, size or end of a
// write may take the REE file beyond this.
inline constexpr uint64_t kSstReeMax = 0x7FFFFFFF;

// Linux open flags as the client gives them and the REE takes them.
inline constexpr uint32_t kSstO_RDONLY = 0;
inline constexpr uint32_t kSstO_WRONLY = 1;
inline constexpr uint32_t kSstO_RDWR = 2;
inline constexpr uint32_t kSstO_CREAT = 0x40;
inline constexpr uint32_t kSstO_EXCL = 0x80;
inline constexpr uint32_t kSstO_TRUNC = 0x200;
inline constexpr uint32_t kSstO_APPEND = 0x400;
inline constexpr uint32_t kSstO_DSYNC = 0x1000;
inline constexpr uint32_t kSstMode0660 = 0x1B0;

}  // namespace sst
