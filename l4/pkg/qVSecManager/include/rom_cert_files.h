// The certificate files of the boot ROM that the security manager's
// certificate store loads, shared with the certificate tool that writes
// them.
//
// Files of types 1, 2 and 5 are one DER X.509 certificate each (the whole
// file). A file of type 3 (a key file) is a u32 length N (little-endian, 4
// to 2048) followed by N bytes of one DER certificate. The store finds a
// certificate by the SHA-256 of exactly these certificate bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rom_certs {

inline constexpr std::uint32_t kTypeNone = 0;
inline constexpr std::uint32_t kTypeSigning = 1;
inline constexpr std::uint32_t kTypeTaSigning = 2;
inline constexpr std::uint32_t kTypeKeyFile = 3;
inline constexpr std::uint32_t kTypeCa = 5;

inline constexpr std::uint32_t kKeyFileMin = 4;
inline constexpr std::uint32_t kKeyFileMax = 2048;

struct Rom_cert_file {
  const char *path;  // in the boot ROM's name space
  std::uint32_t type;
};

inline constexpr Rom_cert_file kCaFile{"rom/ca.cert", kTypeCa};

// The signing certificates, in slot order (slots 0 to 10).
inline constexpr Rom_cert_file kSigningFiles[] = {
    {"rom/zq.cert", kTypeSigning},
    {"rom/key_custom0", kTypeKeyFile},
    {"rom/key_custom1", kTypeKeyFile},
    {"rom/key_custom2", kTypeKeyFile},
    {"rom/key_custom3", kTypeKeyFile},
    {"rom/93feffccd8ca11e796c7c7a21acb4932.cert", kTypeTaSigning},
    {"rom/0102030405060708090a0b0c0d0e0f10.cert", kTypeTaSigning},
    {"rom/08010203000000000000000000000000.cert", kTypeTaSigning},
    {"rom/d91f322ad5a441d5955110eda3272fc0.cert", kTypeTaSigning},
    {"rom/drm_a_category.cert", kTypeSigning},
    {"rom/kxr_drm.cert", kTypeTaSigning},
};
inline constexpr std::size_t kSigningFileCount = sizeof(kSigningFiles) / sizeof(kSigningFiles[0]);
static_assert(kSigningFileCount == 11);

}  // namespace rom_certs
