/*
 * Computes message digests behind one interface, with SM3 done by separate routines and the others
 * by mbedTLS. Digest::create chooses the class. An object is ready for data once built and again
 * after each finish, so it can hash one message after another; clone branches off a running hash.
 */
#include "optee_crypto/digest.h"

#include <mbedtls/md.h>

#include "md_type.h"
#include "sm3.h"

namespace optee_crypto {

size_t digest_length(Digest_alg alg) {
  switch (alg) {
    case Digest_alg::md5:
      return 16;
    case Digest_alg::sha1:
      return 20;
    case Digest_alg::sha224:
      return 28;
    case Digest_alg::sha256:
      return 32;
    case Digest_alg::sha384:
      return 48;
    case Digest_alg::sha512:
      return 64;
    case Digest_alg::sm3:
      return 32;
  }
  return 0;
}

size_t digest_block_length(Digest_alg alg) {
  // SHA-384 and SHA-512 work on 128-byte blocks, the other digests here on 64-byte ones.
  return alg == Digest_alg::sha384 || alg == Digest_alg::sha512 ? 128 : 64;
}

mbedtls_md_type_t md_type(Digest_alg alg) {
  switch (alg) {
    case Digest_alg::md5:
      return MBEDTLS_MD_MD5;
    case Digest_alg::sha1:
      return MBEDTLS_MD_SHA1;
    case Digest_alg::sha224:
      return MBEDTLS_MD_SHA224;
    case Digest_alg::sha256:
      return MBEDTLS_MD_SHA256;
    case Digest_alg::sha384:
      return MBEDTLS_MD_SHA384;
    case Digest_alg::sha512:
      return MBEDTLS_MD_SHA512;
    // SM3 is not taken from mbedTLS here. Callers must handle MBEDTLS_MD_NONE, as Digest::create
    // does by choosing SM3 before it tests for it.
    case Digest_alg::sm3:
      return MBEDTLS_MD_NONE;
  }
  return MBEDTLS_MD_NONE;
}

namespace {

class Md_digest final : public Digest {
 public:
  // A constructor cannot return a status, so the outcome of the setup is kept in ok_ for create
  // and clone to test before they hand the object out.
  explicit Md_digest(Digest_alg alg) : Digest(alg) {
    mbedtls_md_init(&ctx_);
    // Setting up a digest context only allocates; it cannot fail for a
    // digest the library is built with.
    ok_ = mbedtls_md_setup(&ctx_, mbedtls_md_info_from_type(md_type(alg)), 0) == 0;
    reset();
  }
  ~Md_digest() override { mbedtls_md_free(&ctx_); }
  bool ok() const { return ok_; }

  void reset() override { (void)mbedtls_md_starts(&ctx_); }
  void update(Byte_view data) override { (void)mbedtls_md_update(&ctx_, data.data(), data.size()); }
  void finish(uint8_t *out) override {
    (void)mbedtls_md_finish(&ctx_, out);
    // Starts the next message at once, so no stale state is left for a following update.
    reset();
  }
  std::unique_ptr<Digest> clone() const override {
    // mbedtls_md_clone needs a target already set up for the same digest, which the constructor
    // provides. It then overwrites the fresh state with the running one.
    auto c = std::make_unique<Md_digest>(alg());
    if (!c->ok_ || mbedtls_md_clone(&c->ctx_, &ctx_) != 0) return nullptr;
    return c;
  }

 private:
  mbedtls_md_context_t ctx_;
  bool ok_ = false;
};

class Sm3_digest final : public Digest {
 public:
  Sm3_digest() : Digest(Digest_alg::sm3) { reset(); }
  // The context holds state derived from the message, which may be secret, so it is wiped before
  // the memory is released.
  ~Sm3_digest() override { secure_wipe(&ctx_, sizeof ctx_); }
  void reset() override { sm3_starts(&ctx_); }
  void update(Byte_view data) override { sm3_update(&ctx_, data.data(), data.size()); }
  void finish(uint8_t *out) override {
    sm3_finish(&ctx_, out);
    reset();
  }
  std::unique_ptr<Digest> clone() const override { return std::make_unique<Sm3_digest>(*this); }

 private:
  Sm3_context ctx_;
};

}  // namespace

std::unique_ptr<Digest> Digest::create(Digest_alg alg) {
  if (alg == Digest_alg::sm3) return std::make_unique<Sm3_digest>();
  if (md_type(alg) == MBEDTLS_MD_NONE) return nullptr;
  auto d = std::make_unique<Md_digest>(alg);
  if (!d->ok()) return nullptr;
  return d;
}

Bytes digest_of(Digest_alg alg, Byte_view data) {
  auto d = Digest::create(alg);
  // An empty result means that the digest is not available. A real digest is never empty, so
  // callers can test for that.
  if (!d) return {};
  Bytes out(d->length());
  d->update(data);
  d->finish(out.data());
  return out;
}

}  // namespace optee_crypto
