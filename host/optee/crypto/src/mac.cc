/*
 * Computes HMAC, CBC-MAC and AES-CMAC behind the common Mac interface; Mac::create picks the class
 * from the algorithm. A caller runs init, then update as often as needed, then final. The started_
 * flag of each class enforces this order: without a successful init, update and final answer
 * bad_state, and a successful final ends the run until the next init. A short_buffer answer leaves
 * the run intact, so final can be repeated with a larger buffer. clone copies a computation in
 * progress.
 */
#include "optee_crypto/mac.h"

#include <mbedtls/cipher.h>
#include <mbedtls/cmac.h>

#include <algorithm>
#include <cstring>

#include "block_cipher.h"

namespace optee_crypto {

bool mac_is_hmac(Mac_alg alg) {
  // Relies on the order of Mac_alg: the HMAC algorithms come first and hmac_sm3 is the last of
  // them. A new HMAC value must go before it.
  return alg <= Mac_alg::hmac_sm3;
}

Digest_alg hmac_digest(Mac_alg alg) {
  switch (alg) {
    case Mac_alg::hmac_md5:
      return Digest_alg::md5;
    case Mac_alg::hmac_sha1:
      return Digest_alg::sha1;
    case Mac_alg::hmac_sha224:
      return Digest_alg::sha224;
    case Mac_alg::hmac_sha256:
      return Digest_alg::sha256;
    case Mac_alg::hmac_sha384:
      return Digest_alg::sha384;
    case Mac_alg::hmac_sha512:
      return Digest_alg::sha512;
    // Stands for hmac_sm3, but would also catch algorithms that are not HMAC, so check mac_is_hmac
    // first, as mac_length does.
    default:
      return Digest_alg::sm3;
  }
}

size_t mac_length(Mac_alg alg) {
  if (mac_is_hmac(alg)) return digest_length(hmac_digest(alg));
  switch (alg) {
    case Mac_alg::aes_cmac:
    case Mac_alg::aes_cbc_mac_nopad:
    case Mac_alg::aes_cbc_mac_pkcs5:
      return 16;
    // DES and triple DES, whose block is 8 bytes.
    default:
      return 8;
  }
}

namespace {

// HMAC over our own digests, so that SM3 and the SHA family share it and a
// running state can be copied.
class Hmac final : public Mac {
 public:
  explicit Hmac(Mac_alg alg) : Mac(alg) {}
  // The digest is held by unique_ptr and has to be cloned. If that fails inner_ stays null, which
  // clone() detects and reports as a null result.
  Hmac(const Hmac &o) : Mac(o.alg()), opad_(o.opad_), started_(o.started_) {
    if (o.inner_) inner_ = o.inner_->clone();
  }

  Status init(Byte_view key, Byte_view) override {
    started_ = false;
    const Digest_alg d = hmac_digest(alg());
    inner_ = Digest::create(d);
    if (!inner_) return Status::not_supported;
    const size_t bl = digest_block_length(d);
    // Brings the key to exactly one digest block, padded with zeros. With SHA-256 (64-byte block),
    // a 64-byte key is used as it is, while a 65-byte key is replaced by its 32-byte hash and 32
    // zeros.
    Secret k(bl, 0);
    if (key.size() > bl) {
      inner_->update(key);
      inner_->finish(k.data());
    } else if (!key.empty()) {
      std::memcpy(k.data(), key.data(), key.size());
    }
    Secret ipad(bl);
    opad_.assign(bl, 0);
    for (size_t i = 0; i < bl; ++i) {
      ipad[i] = k[i] ^ 0x36;
      opad_[i] = k[i] ^ 0x5c;
    }
    // The inner hash starts with the masked key right away; opad_ waits for final, so the key
    // itself need not be kept.
    inner_->update(ipad);
    started_ = true;
    return Status::ok;
  }

  Status update(Byte_view data) override {
    if (!started_) return Status::bad_state;
    inner_->update(data);
    return Status::ok;
  }

  Status final(uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    const size_t n = length();
    // Must come before inner_->finish, which would end the inner hash and make a second attempt
    // impossible.
    if (*out_len < n) {
      *out_len = n;
      return Status::short_buffer;
    }
    Secret ih(n);
    inner_->finish(ih.data());
    // The inner digest object is used again for the outer hash, over opad_ and then the inner
    // result.
    inner_->update(opad_);
    inner_->update(ih);
    inner_->finish(out);
    *out_len = n;
    started_ = false;
    return Status::ok;
  }

  std::unique_ptr<Mac> clone() const override {
    auto c = std::make_unique<Hmac>(*this);
    if (inner_ && !c->inner_) return nullptr;
    return c;
  }

 private:
  std::unique_ptr<Digest> inner_;
  Secret opad_;
  bool started_ = false;
};

Block_alg cbc_mac_block_alg(Mac_alg alg) {
  switch (alg) {
    case Mac_alg::des_cbc_mac_nopad:
    case Mac_alg::des_cbc_mac_pkcs5:
      return Block_alg::des;
    case Mac_alg::des3_cbc_mac_nopad:
    case Mac_alg::des3_cbc_mac_pkcs5:
      return Block_alg::des3;
    default:
      return Block_alg::aes;
  }
}

// The variants listed here pad in final; the others need a message of whole blocks.
bool cbc_mac_pads(Mac_alg alg) {
  return alg == Mac_alg::aes_cbc_mac_pkcs5 || alg == Mac_alg::des_cbc_mac_pkcs5 ||
         alg == Mac_alg::des3_cbc_mac_pkcs5;
}

// CBC-MAC: the last chaining value of CBC encryption of the message.
class Cbc_mac final : public Mac {
 public:
  explicit Cbc_mac(Mac_alg alg) : Mac(alg) {}
  Cbc_mac(const Cbc_mac &o) : Mac(o.alg()), held_(o.held_), started_(o.started_) {
    if (o.bc_) bc_ = o.bc_->clone();
    std::memcpy(chain_, o.chain_, sizeof chain_);
    std::memcpy(buf_, o.buf_, sizeof buf_);
  }
  ~Cbc_mac() override {
    secure_wipe(chain_, sizeof chain_);
    secure_wipe(buf_, sizeof buf_);
  }

  Status init(Byte_view key, Byte_view iv) override {
    started_ = false;
    bc_ = Block_cipher::create(cbc_mac_block_alg(alg()), key);
    if (!bc_) return Status::bad_parameters;
    const size_t b = bc_->block_size();
    // The IV is optional: an empty one means a zero starting value, any other must be exactly one
    // block.
    if (!iv.empty() && iv.size() != b) return Status::bad_parameters;
    std::memset(chain_, 0, sizeof chain_);
    if (!iv.empty()) std::memcpy(chain_, iv.data(), b);
    held_ = 0;
    started_ = true;
    return Status::ok;
  }

  Status update(Byte_view data) override {
    if (!started_) return Status::bad_state;
    const size_t b = bc_->block_size();
    const uint8_t *p = data.data();
    size_t n = data.size();
    while (n > 0) {
      // If the previous update ended on a full block, take is 0 here. That pass only absorbs the
      // held block, and the next one starts copying.
      size_t take = std::min(n, b - held_);
      std::memcpy(buf_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      // With 16-byte blocks, an update of 32 bytes absorbs the first 16 and leaves the other 16 in
      // buf_.
      if (held_ == b && n > 0) absorb();  // keep a full last block for final
    }
    return Status::ok;
  }

  Status final(uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    const size_t b = bc_->block_size();
    if (*out_len < b) {
      *out_len = b;
      return Status::short_buffer;
    }
    if (cbc_mac_pads(alg())) {
      // Padding is added even to whole blocks: 5 held bytes of 16 get eleven bytes of 0x0b, while
      // a full block is absorbed first and followed by sixteen bytes of 0x10.
      if (held_ == b) absorb();
      const uint8_t pad = uint8_t(b - held_);
      std::memset(buf_ + held_, pad, b - held_);
      held_ = b;
    } else if (held_ != b) {
      // Without padding, a partial block is an error. Since update holds back a full last block,
      // held_ is 0 only for an empty message, whose result is the starting value itself.
      if (held_ != 0) return Status::bad_parameters;
    }
    if (held_ == b) absorb();
    std::memcpy(out, chain_, b);
    *out_len = b;
    started_ = false;
    return Status::ok;
  }

  std::unique_ptr<Mac> clone() const override { return std::make_unique<Cbc_mac>(*this); }

 private:
  // Encrypts the held block in place. The code counts on cbc leaving the new ciphertext block in
  // chain_, which final hands out as the MAC.
  void absorb() {
    bc_->cbc(true, chain_, buf_, buf_, bc_->block_size());
    held_ = 0;
  }

  std::unique_ptr<Block_cipher> bc_;
  // Sized for the AES block; the DES variants use the first 8 bytes of both arrays.
  uint8_t chain_[16] = {};
  uint8_t buf_[16] = {};
  // Bytes waiting in buf_, from 0 up to and including a full block.
  size_t held_ = 0;
  bool started_ = false;
};

// AES-CMAC on the big-number library's cipher layer; a copy keys a new
// context and takes over the running CMAC record.
class Aes_cmac final : public Mac {
 public:
  Aes_cmac() : Mac(Mac_alg::aes_cmac) { mbedtls_cipher_init(&ctx_); }
  ~Aes_cmac() override { mbedtls_cipher_free(&ctx_); }

  Status init(Byte_view key, Byte_view) override {
    started_ = false;
    if (!block_key_length_ok(Block_alg::aes, key.size())) return Status::bad_parameters;
    mbedtls_cipher_type_t type = key.size() == 16   ? MBEDTLS_CIPHER_AES_128_ECB
                                 : key.size() == 24 ? MBEDTLS_CIPHER_AES_192_ECB
                                                    : MBEDTLS_CIPHER_AES_256_ECB;
    // Releases the key and CMAC record of an earlier init before the context is set up again.
    mbedtls_cipher_free(&ctx_);
    mbedtls_cipher_init(&ctx_);
    if (mbedtls_cipher_setup(&ctx_, mbedtls_cipher_info_from_type(type)) != 0) return Status::out_of_memory;
    if (mbedtls_cipher_cmac_starts(&ctx_, key.data(), key.size() * 8) != 0) return Status::failed;
    // Kept for clone, which has to key a context of its own.
    key_ = to_secret(key);
    started_ = true;
    return Status::ok;
  }

  Status update(Byte_view data) override {
    if (!started_) return Status::bad_state;
    // An empty view may carry a null pointer, which the library rejects as bad input.
    if (data.empty()) return Status::ok;
    return mbedtls_cipher_cmac_update(&ctx_, data.data(), data.size()) == 0 ? Status::ok : Status::failed;
  }

  Status final(uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    if (*out_len < 16) {
      *out_len = 16;
      return Status::short_buffer;
    }
    if (mbedtls_cipher_cmac_finish(&ctx_, out) != 0) return Status::failed;
    *out_len = 16;
    started_ = false;
    return Status::ok;
  }

  std::unique_ptr<Mac> clone() const override {
    auto c = std::make_unique<Aes_cmac>();
    if (!started_) return c;
    // The cipher context owns heap memory, so copying it whole would make two objects free the
    // same blocks. Instead init builds a fresh context, and only the CMAC record, plain data with
    // the chaining state and the pending bytes, is copied over.
    if (c->init(key_, {}) != Status::ok) return nullptr;
    *c->ctx_.cmac_ctx = *ctx_.cmac_ctx;
    return c;
  }

 private:
  mbedtls_cipher_context_t ctx_;
  Secret key_;
  bool started_ = false;
};

}  // namespace

// Whatever is neither HMAC nor AES-CMAC is taken as CBC-MAC.
std::unique_ptr<Mac> Mac::create(Mac_alg alg) {
  if (mac_is_hmac(alg)) return std::make_unique<Hmac>(alg);
  if (alg == Mac_alg::aes_cmac) return std::make_unique<Aes_cmac>();
  return std::make_unique<Cbc_mac>(alg);
}

}  // namespace optee_crypto
