// A digest or HMAC over mbedtls, shared by both crypto interfaces.
#pragma once

#include <mbedtls/md.h>

#include <cstddef>
#include <cstdint>

namespace qvcrypto {

// The digests of both interfaces in their common order: MD5, SHA-1,
// SHA-224, SHA-256, SHA-384, SHA-512. The digest of a family's identifier
// `algo` whose MD5 member is `first`; MBEDTLS_MD_NONE for any identifier
// outside the family.
mbedtls_md_type_t md_type_of(uint32_t algo, uint32_t first);

class Md_engine {
 public:
  Md_engine(mbedtls_md_type_t type, bool hmac);
  ~Md_engine();
  Md_engine(const Md_engine &) = delete;
  Md_engine &operator=(const Md_engine &) = delete;

  // Length of the result in bytes.
  size_t size() const;
  bool active() const { return active_; }

  // Starts a digest (not for an HMAC engine); drops an open one.
  [[nodiscard]] int start();
  // Starts an HMAC with `key` (at least one byte); drops an open one.
  [[nodiscard]] int start_hmac(const void *key, size_t key_len);
  [[nodiscard]] int update(const void *data, size_t len);
  // Writes size() bytes; `capacity` below size() fails and keeps the
  // operation open. Success ends it and wipes its state.
  [[nodiscard]] int finish(void *out, size_t capacity);
  // Ends the operation and wipes its state.
  void stop();

 private:
  [[nodiscard]] int setup();

  const mbedtls_md_info_t *info_;
  bool hmac_;
  bool active_ = false;
  mbedtls_md_context_t ctx_;
};

}  // namespace qvcrypto
