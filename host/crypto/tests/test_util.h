// Helpers of the crypto tests: hex text, owned contexts.
#pragma once

#include <qv_crypto_api.h>
#include <qv_pf_crypto.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvcrypto_test {

using Bytes = std::vector<uint8_t>;

// Hex digits to bytes; spaces between them are ignored.
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  auto nibble = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

inline Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

struct Qv_closer {
  void operator()(qv_pf_cp_context *c) const { (void)qv_pf_cp_close(c); }
};
using Qv_ctx = std::unique_ptr<qv_pf_cp_context, Qv_closer>;

// Opens a context (null when the open fails).
inline Qv_ctx qv_open(uint32_t cls, uint32_t alg) {
  qv_pf_cp_context *c = nullptr;
  return qv_pf_cp_open(&c, cls, alg) == QV_PF_CP_OK ? Qv_ctx(c) : Qv_ctx();
}

struct Hash_free {
  void operator()(crypto_hash_ctx *c) const { crypto_hash_free_ctx(c); }
};
struct Mac_free {
  void operator()(crypto_mac_ctx *c) const { crypto_mac_free_ctx(c); }
};
struct Cipher_free {
  void operator()(crypto_cipher_ctx *c) const { crypto_cipher_free_ctx(c); }
};
using Hash_ctx = std::unique_ptr<crypto_hash_ctx, Hash_free>;
using Mac_ctx = std::unique_ptr<crypto_mac_ctx, Mac_free>;
using Cipher_ctx = std::unique_ptr<crypto_cipher_ctx, Cipher_free>;

}  // namespace qvcrypto_test
