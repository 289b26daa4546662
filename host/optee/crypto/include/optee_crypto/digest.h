// Message digests: MD5, SHA-1, SHA-2 and SM3.
#pragma once

#include <memory>

#include "optee_crypto/status.h"

namespace optee_crypto {

enum class Digest_alg : uint8_t { md5, sha1, sha224, sha256, sha384, sha512, sm3 };

size_t digest_length(Digest_alg alg);
size_t digest_block_length(Digest_alg alg);

class Digest {
 public:
  static std::unique_ptr<Digest> create(Digest_alg alg);
  virtual ~Digest() = default;

  Digest_alg alg() const { return alg_; }
  size_t length() const { return digest_length(alg_); }

  // Starts a new message.
  virtual void reset() = 0;
  virtual void update(Byte_view data) = 0;
  // Writes length() bytes to out and starts a new message.
  virtual void finish(uint8_t *out) = 0;
  virtual std::unique_ptr<Digest> clone() const = 0;

 protected:
  explicit Digest(Digest_alg alg) : alg_(alg) {}

 private:
  Digest_alg alg_;
};

// One-shot digest of data.
Bytes digest_of(Digest_alg alg, Byte_view data);

}  // namespace optee_crypto
