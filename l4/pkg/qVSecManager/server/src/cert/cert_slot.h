// Cert_slot: one certificate of the store, or a copy of one handed to a
// verification.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <rom_cert_files.h>

namespace secmgr {

inline constexpr std::uint32_t kCertDigestLen = 32;

struct Cert_slot {
  std::uint32_t type = rom_certs::kTypeNone;  // 1, 2, 3 signing, 5 CA, 0 empty
  std::uint32_t digest_len = 0;               // 32 when filled
  std::uint8_t digest[kCertDigestLen] = {};   // SHA-256 of the certificate bytes
  std::vector<std::uint8_t> bytes;            // the certificate (DER)

  [[nodiscard]] std::uint32_t length() const { return std::uint32_t(bytes.size()); }
  [[nodiscard]] bool empty() const { return type == rom_certs::kTypeNone; }
  void clear() {
    type = rom_certs::kTypeNone;
    digest_len = 0;
    std::memset(digest, 0, sizeof digest);
    bytes.clear();
    bytes.shrink_to_fit();
  }
};

}  // namespace secmgr
