/*
 * Encrypts or decrypts a message piece by piece and makes or checks its tag, with AES in GCM or in
 * CCM. Authenc::create picks one of two classes. In both, init takes the key and nonce and opens a
 * message, additional data has to come before the payload, and enc_final or dec_final takes the
 * last piece and closes the message. The final calls run their input through update_payload, so
 * its rules on room and order hold for them too. GCM leans on the library and keeps unfinished
 * blocks itself, while CCM is built here on a Block_cipher and needs both lengths at init.
 */
#include "optee_crypto/authenc.h"

#include <mbedtls/gcm.h>

#include <algorithm>
#include <cstring>

#include "block_cipher.h"

namespace optee_crypto {

// CCM takes the even lengths from 4 to 16, since its first MAC block holds the length as (len - 2)
// / 2 in three bits: 4 becomes 1 and 16 becomes 7.
bool authenc_tag_length_ok(Authenc_alg alg, size_t len) {
  if (alg == Authenc_alg::aes_gcm) return len >= 12 && len <= 16;
  return len >= 4 && len <= 16 && len % 2 == 0;
}

// CCM shares 15 bytes between the nonce and the payload length field, so a nonce of 7 to 13 bytes
// leaves 8 to 2 for the length. GCM refuses only an empty nonce, as derive_j0 hashes lengths other
// than 12.
bool authenc_nonce_length_ok(Authenc_alg alg, size_t len) {
  if (alg == Authenc_alg::aes_gcm) return len >= 1;
  return len >= 7 && len <= 13;
}

namespace {

bool tags_equal(const uint8_t *a, const uint8_t *b, size_t n) {
  return equal_in_constant_time(a, b, n);
}

// Multiplication in GCM's field (bit 0 is the most significant bit of byte 0).
void gf128_mul(const uint8_t x[16], const uint8_t y[16], uint8_t out[16]) {
  // z gathers by XOR the values v has at the bits set in x, while v moves on by one bit a round.
  // With x = 80 00 .. 00 only round 0 adds, so the result is y. Both are local and out is written
  // last, so out may be x or y, as derive_j0 needs.
  uint8_t z[16] = {};
  uint8_t v[16];
  std::memcpy(v, y, 16);
  for (int i = 0; i < 128; ++i) {
    if (x[i / 8] & (0x80 >> (i % 8)))
      for (int k = 0; k < 16; ++k)
        z[k] ^= v[k];
    const bool lsb = v[15] & 1;
    // Runs from the last byte down, so that v[k - 1] still has its old low bit when that bit moves
    // into v[k].
    for (int k = 15; k > 0; --k)
      v[k] = uint8_t(v[k] >> 1 | v[k - 1] << 7);
    v[0] >>= 1;
    // The bit shifted out is the power 128, which the field's polynomial folds back into the first
    // byte as e1.
    if (lsb) v[0] ^= 0xe1;
  }
  std::memcpy(out, z, 16);
}

// GCM on the big-number library's GCM, which takes whole blocks until its
// last call: bytes of a block that is not yet complete are encrypted here
// with the same counter block, and the block is passed on once it is
// complete (or at the end). The additional data is gathered until the first
// payload byte, as that library takes it in one piece.
class Aes_gcm final : public Authenc {
 public:
  Aes_gcm() : Authenc(Authenc_alg::aes_gcm) { mbedtls_gcm_init(&gcm_); }
  ~Aes_gcm() override {
    mbedtls_gcm_free(&gcm_);
    secure_wipe(j0_, sizeof j0_);
    secure_wipe(partial_, sizeof partial_);
    secure_wipe(partial_ks_, sizeof partial_ks_);
  }

  Status init(Direction dir, Byte_view key, Byte_view nonce, size_t tag_len, size_t, size_t) override {
    // A failure below leaves the state idle, so the payload and final calls answer bad_state until
    // an init succeeds.
    state_ = State::idle;
    if (!block_key_length_ok(Block_alg::aes, key.size())) return Status::bad_parameters;
    if (!authenc_nonce_length_ok(alg(), nonce.size()) || !authenc_tag_length_ok(alg(), tag_len))
      return Status::bad_parameters;
    // A message under the same key keeps the key schedule and tables.
    const bool same_key =
        bc_ && key_.size() == key.size() && equal_in_constant_time(key_.data(), key.data(), key.size());
    if (!same_key) {
      mbedtls_gcm_free(&gcm_);
      mbedtls_gcm_init(&gcm_);
      if (mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, key.data(), unsigned(key.size() * 8)) != 0)
        return Status::failed;
      // A second AES under the same key, for the blocks encrypted in this class: the hash key in
      // derive_j0 and the keystream of an unfinished block.
      bc_ = Block_cipher::create(Block_alg::aes, key);
      if (!bc_) return Status::bad_parameters;
      key_ = to_secret(key);
    }
    nonce_.assign(nonce.begin(), nonce.end());
    // Uses bc_ and nonce_, so both must already belong to this message.
    derive_j0();
    dir_ = dir;
    tag_len_ = tag_len;
    aad_.clear();
    blocks_ = 0;
    partial_len_ = 0;
    state_ = State::aad;
    return Status::ok;
  }

  Status update_aad(Byte_view aad) override {
    if (state_ != State::aad) return Status::bad_state;
    aad_.insert(aad_.end(), aad.begin(), aad.end());
    return Status::ok;
  }

  Status update_payload(Byte_view in, uint8_t *out, size_t *out_len) override {
    if (state_ == State::idle) return Status::bad_state;
    // Checked before anything changes, so the caller can repeat the call with a larger buffer.
    if (*out_len < in.size()) {
      *out_len = in.size();
      return Status::short_buffer;
    }
    // Even an empty payload starts the message, after which update_aad answers bad_state.
    if (Status st = start(); st != Status::ok) return st;
    const uint8_t *p = in.data();
    size_t n = in.size();
    // Fills the open block first. With pieces of 10 and 20 bytes, the first leaves 10 held; the
    // second adds 6 to complete the block, and its other 14 bytes become the next open block.
    if (partial_len_ > 0 && n > 0) {
      size_t take = std::min(n, 16 - partial_len_);
      for (size_t i = 0; i < take; ++i) {
        // The input byte is kept before the output is written, so in and out may be the same
        // buffer.
        partial_[partial_len_ + i] = p[i];
        out[i] = p[i] ^ partial_ks_[partial_len_ + i];
      }
      partial_len_ += take;
      p += take;
      out += take;
      n -= take;
      if (partial_len_ == 16) {
        // The output for this block was already handed out byte by byte, so the library's copy is
        // dropped. The call is still needed to bring the block into the tag and move the library's
        // counter on.
        uint8_t scratch[16];
        if (mbedtls_gcm_update(&gcm_, 16, partial_, scratch) != 0) return Status::bad_parameters;
        ++blocks_;
        partial_len_ = 0;
      }
    }
    const size_t whole = n / 16 * 16;
    if (whole > 0) {
      if (mbedtls_gcm_update(&gcm_, whole, p, out) != 0) return Status::bad_parameters;
      blocks_ += whole / 16;
      p += whole;
      out += whole;
      n -= whole;
    }
    if (n > 0) {
      // The counter block of payload block i is J0 with its low 32 bits
      // advanced by i + 1.
      uint8_t ctr[16];
      std::memcpy(ctr, j0_, 16);
      uint32_t low = uint32_t(ctr[12]) << 24 | uint32_t(ctr[13]) << 16 | uint32_t(ctr[14]) << 8 | ctr[15];
      // With a 12-byte nonce J0 ends in 1, so after two whole blocks the sum is 1 + 3 = 4. The
      // addition wraps within 32 bits and leaves the first 12 bytes alone.
      low += uint32_t(blocks_ + 1);
      for (int k = 0; k < 4; ++k)
        ctr[12 + k] = uint8_t(low >> (24 - 8 * k));
      // Makes a full block of keystream, so a later call can go on in it at partial_len_.
      bc_->encrypt(ctr, partial_ks_);
      for (size_t i = 0; i < n; ++i) {
        partial_[i] = p[i];
        out[i] = p[i] ^ partial_ks_[i];
      }
      partial_len_ = n;
    }
    *out_len = in.size();
    return Status::ok;
  }

  Status enc_final(Byte_view in, uint8_t *out, size_t *out_len, uint8_t *tag, size_t *tag_len) override {
    if (state_ == State::idle) return Status::bad_state;
    if (dir_ != Direction::encrypt) return Status::bad_state;
    // Comes before the payload is processed: a tag buffer that is too short leaves the message as
    // it was, and the call can be repeated.
    if (*tag_len < tag_len_) {
      *tag_len = tag_len_;
      return Status::short_buffer;
    }
    if (Status st = update_payload(in, out, out_len); st != Status::ok) return st;
    if (Status st = finish(tag); st != Status::ok) return st;
    *tag_len = tag_len_;
    return Status::ok;
  }

  Status dec_final(Byte_view in, uint8_t *out, size_t *out_len, Byte_view tag) override {
    if (state_ == State::idle) return Status::bad_state;
    if (dir_ != Direction::decrypt) return Status::bad_state;
    if (Status st = update_payload(in, out, out_len); st != Status::ok) return st;
    uint8_t computed[16];
    if (Status st = finish(computed); st != Status::ok) return st;
    // The length is compared first, so a short tag is not read past its end. The payload has been
    // written to out by now, so on mac_invalid the caller holds plaintext that did not verify.
    if (tag.size() != tag_len_ || !tags_equal(computed, tag.data(), tag_len_)) return Status::mac_invalid;
    return Status::ok;
  }

  std::unique_ptr<Authenc> clone() const override {
    auto c = std::make_unique<Aes_gcm>();
    // An idle object has no message to carry over, so its clone is a new one that needs init.
    if (state_ == State::idle) return c;
    // Gives the clone its own key schedule and J0 from the kept key and nonce. The progress is
    // copied afterwards, as init resets it.
    if (c->init(dir_, key_, nonce_, tag_len_, 0, 0) != Status::ok) return nullptr;
    c->aad_ = aad_;
    c->blocks_ = blocks_;
    c->partial_len_ = partial_len_;
    std::memcpy(c->partial_, partial_, sizeof partial_);
    std::memcpy(c->partial_ks_, partial_ks_, sizeof partial_ks_);
    c->state_ = state_;
    // Before the payload the library has not been started, and the copied aad_ is enough: the
    // clone calls start() itself.
    if (state_ == State::payload) {
      // The running GCM record, less the keyed cipher and tables that init made.
      c->gcm_.len = gcm_.len;
      c->gcm_.add_len = gcm_.add_len;
      std::memcpy(c->gcm_.base_ectr, gcm_.base_ectr, 16);
      std::memcpy(c->gcm_.y, gcm_.y, 16);
      std::memcpy(c->gcm_.buf, gcm_.buf, 16);
      c->gcm_.mode = gcm_.mode;
    }
    return c;
  }

 private:
  enum class State : uint8_t { idle, aad, payload };

  void derive_j0() {
    // A 12-byte nonce is used as it is, followed by 00 00 00 01. Other lengths are hashed below in
    // zero-padded blocks.
    if (nonce_.size() == 12) {
      std::memcpy(j0_, nonce_.data(), 12);
      j0_[12] = j0_[13] = j0_[14] = 0;
      j0_[15] = 1;
      return;
    }
    // The hash key is the encryption of a zero block.
    uint8_t h[16] = {};
    bc_->encrypt(h, h);
    uint8_t y[16] = {};
    uint8_t block[16];
    for (size_t off = 0; off < nonce_.size(); off += 16) {
      std::memset(block, 0, 16);
      std::memcpy(block, nonce_.data() + off, std::min<size_t>(16, nonce_.size() - off));
      for (int k = 0; k < 16; ++k)
        y[k] ^= block[k];
      gf128_mul(y, h, y);
    }
    std::memset(block, 0, 16);
    // The closing hash block has the nonce length in bits in its last eight bytes, high byte
    // first. A 16-byte nonce gives 128, so the block ends in 80.
    const uint64_t bits = uint64_t(nonce_.size()) * 8;
    for (int k = 0; k < 8; ++k)
      block[8 + k] = uint8_t(bits >> (56 - 8 * k));
    for (int k = 0; k < 16; ++k)
      y[k] ^= block[k];
    gf128_mul(y, h, j0_);
    secure_wipe(h, sizeof h);
  }

  Status start() {
    // Makes repeated calls harmless: the first payload call or finish starts the library, and
    // later ones change nothing.
    if (state_ == State::payload) return Status::ok;
    int mode = dir_ == Direction::encrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT;
    if (mbedtls_gcm_starts(&gcm_, mode, nonce_.data(), nonce_.size(), aad_.data(), aad_.size()) != 0)
      return Status::bad_parameters;
    state_ = State::payload;
    return Status::ok;
  }

  Status finish(uint8_t *tag) {
    // A message without payload gets its additional data into the tag here.
    if (Status st = start(); st != Status::ok) return st;
    // A short block may go to the library only as the last one, so it is held back until now.
    if (partial_len_ > 0) {
      uint8_t scratch[16];
      if (mbedtls_gcm_update(&gcm_, partial_len_, partial_, scratch) != 0) return Status::bad_parameters;
      partial_len_ = 0;
    }
    // Set before the library's result is known, so the message is over even on failure and a new
    // init is needed.
    state_ = State::idle;
    return mbedtls_gcm_finish(&gcm_, tag, tag_len_) == 0 ? Status::ok : Status::failed;
  }

  mbedtls_gcm_context gcm_;
  std::unique_ptr<Block_cipher> bc_;
  // Kept to recognise a repeated key in init and to key a clone.
  Secret key_;
  Bytes nonce_;
  Bytes aad_;
  Direction dir_ = Direction::encrypt;
  size_t tag_len_ = 16;
  State state_ = State::idle;
  uint64_t blocks_ = 0;  // whole payload blocks given to the GCM record
  uint8_t j0_[16] = {};
  // Input bytes of the open block, with its keystream in partial_ks_. Between successful calls
  // partial_len_ is below 16.
  uint8_t partial_[16] = {};
  uint8_t partial_ks_[16] = {};
  size_t partial_len_ = 0;
};

// CCM: CBC-MAC over B0, the encoded additional data and the payload, and
// counter-mode encryption; both lengths are fixed at init.
class Aes_ccm final : public Authenc {
 public:
  Aes_ccm() : Authenc(Authenc_alg::aes_ccm) {}
  Aes_ccm(const Aes_ccm &o)
      : Authenc(Authenc_alg::aes_ccm),
        dir_(o.dir_),
        tag_len_(o.tag_len_),
        aad_left_(o.aad_left_),
        payload_left_(o.payload_left_),
        mac_held_(o.mac_held_),
        ks_used_(o.ks_used_),
        started_(o.started_),
        aad_closed_(o.aad_closed_) {
    // The cipher is owned by one object, so the copy gets its own. The rest is plain state, and
    // both objects can go on with the message separately.
    if (o.bc_) bc_ = o.bc_->clone();
    std::memcpy(mac_, o.mac_, 16);
    std::memcpy(mac_buf_, o.mac_buf_, 16);
    std::memcpy(ctr_, o.ctr_, 16);
    std::memcpy(ks_, o.ks_, 16);
    std::memcpy(s0_, o.s0_, 16);
  }
  ~Aes_ccm() override {
    secure_wipe(mac_, 16);
    secure_wipe(mac_buf_, 16);
    secure_wipe(ks_, 16);
    secure_wipe(s0_, 16);
  }

  Status init(Direction dir, Byte_view key, Byte_view nonce, size_t tag_len, size_t aad_len,
              size_t payload_len) override {
    // Cleared first, so that a failed init does not leave an earlier message open.
    started_ = false;
    if (!authenc_nonce_length_ok(alg(), nonce.size()) || !authenc_tag_length_ok(alg(), tag_len))
      return Status::bad_parameters;
    bc_ = Block_cipher::create(Block_alg::aes, key);
    if (!bc_) return Status::bad_parameters;
    const size_t q = 15 - nonce.size();  // bytes of the length field
    // The payload length must fit in q bytes: a 13-byte nonce leaves q = 2 and at most 65535
    // bytes. For q = 8 the shift would be by 64 bits, which is undefined, so the test is skipped.
    if (q < 8 && (uint64_t(payload_len) >> (8 * q)) != 0) return Status::bad_parameters;
    dir_ = dir;
    tag_len_ = tag_len;
    aad_left_ = aad_len;
    payload_left_ = payload_len;

    uint8_t b0[16];
    // Flags: additional data present, tag length code, and q - 1. With additional data, a 16-byte
    // tag and a 13-byte nonce this is 40 | 38 | 01 = 79 in hex.
    b0[0] = uint8_t((aad_len ? 0x40 : 0) | ((tag_len - 2) / 2) << 3 | (q - 1));
    std::memcpy(b0 + 1, nonce.data(), nonce.size());
    uint64_t len = payload_len;
    for (size_t i = 0; i < q; ++i, len >>= 8)
      b0[15 - i] = uint8_t(len);
    bc_->encrypt(b0, mac_);
    mac_held_ = 0;

    ctr_[0] = uint8_t(q - 1);
    std::memcpy(ctr_ + 1, nonce.data(), nonce.size());
    std::memset(ctr_ + 1 + nonce.size(), 0, q);
    // Counter 0 is kept for masking the tag in finish, so the payload starts with counter 1.
    bc_->encrypt(ctr_, s0_);
    next_counter();
    // Marks the keystream as used up, so the first payload byte makes a new block.
    ks_used_ = 16;

    aad_closed_ = aad_len == 0;
    if (aad_len) {
      // The length goes into the MAC ahead of the data, in a form that grows with it: 20 is 00 14,
      // and 65280 is ff fe 00 00 ff 00.
      uint8_t enc[10];
      size_t n;
      if (aad_len < 0xff00) {
        enc[0] = uint8_t(aad_len >> 8);
        enc[1] = uint8_t(aad_len);
        n = 2;
      } else if (uint64_t(aad_len) <= 0xffffffffu) {
        enc[0] = 0xff;
        enc[1] = 0xfe;
        for (int i = 0; i < 4; ++i)
          enc[2 + i] = uint8_t(uint64_t(aad_len) >> (24 - 8 * i));
        n = 6;
      } else {
        enc[0] = 0xff;
        enc[1] = 0xff;
        for (int i = 0; i < 8; ++i)
          enc[2 + i] = uint8_t(uint64_t(aad_len) >> (56 - 8 * i));
        n = 10;
      }
      mac_absorb(enc, n);
    }
    started_ = true;
    return Status::ok;
  }

  Status update_aad(Byte_view aad) override {
    // After the additional data is complete, or when none was announced, an empty piece is still
    // accepted.
    if (!started_ || aad_closed_) return aad.empty() && started_ ? Status::ok : Status::bad_state;
    if (aad.size() > aad_left_) return Status::bad_parameters;
    mac_absorb(aad.data(), aad.size());
    aad_left_ -= aad.size();
    // Closing at the announced length pads the MAC block, without which update_payload would
    // refuse to run.
    if (aad_left_ == 0) close_aad();
    return Status::ok;
  }

  Status update_payload(Byte_view in, uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    if (*out_len < in.size()) {
      *out_len = in.size();
      return Status::short_buffer;
    }
    if (!aad_closed_) return Status::bad_state;  // additional data still missing
    if (in.size() > payload_left_) return Status::bad_parameters;
    for (size_t i = 0; i < in.size(); ++i) {
      if (ks_used_ == 16) {
        bc_->encrypt(ctr_, ks_);
        next_counter();
        ks_used_ = 0;
      }
      const uint8_t c = in[i];
      const uint8_t o = c ^ ks_[ks_used_++];
      // The MAC covers the plaintext, which is the input when encrypting and the output when
      // decrypting. The input byte was read before out is written, so both may be one buffer.
      const uint8_t plain = dir_ == Direction::encrypt ? c : o;
      out[i] = o;
      mac_absorb(&plain, 1);
    }
    payload_left_ -= in.size();
    *out_len = in.size();
    return Status::ok;
  }

  Status enc_final(Byte_view in, uint8_t *out, size_t *out_len, uint8_t *tag, size_t *tag_len) override {
    if (!started_ || dir_ != Direction::encrypt) return Status::bad_state;
    if (*tag_len < tag_len_) {
      *tag_len = tag_len_;
      return Status::short_buffer;
    }
    if (Status st = update_payload(in, out, out_len); st != Status::ok) return st;
    // finish writes 16 bytes, while the caller's tag buffer may have room for tag_len_ only.
    uint8_t t[16];
    if (Status st = finish(t); st != Status::ok) return st;
    std::memcpy(tag, t, tag_len_);
    *tag_len = tag_len_;
    return Status::ok;
  }

  Status dec_final(Byte_view in, uint8_t *out, size_t *out_len, Byte_view tag) override {
    if (!started_ || dir_ != Direction::decrypt) return Status::bad_state;
    if (Status st = update_payload(in, out, out_len); st != Status::ok) return st;
    uint8_t t[16];
    if (Status st = finish(t); st != Status::ok) return st;
    if (tag.size() != tag_len_ || !tags_equal(t, tag.data(), tag_len_)) return Status::mac_invalid;
    return Status::ok;
  }

  std::unique_ptr<Authenc> clone() const override { return std::make_unique<Aes_ccm>(*this); }

 private:
  void next_counter() {
    // Adds one from the last byte and carries towards the front, stopping before the flags in byte
    // 0. The length check in init keeps the carry out of the nonce.
    for (int k = 15; k > 0 && ++ctr_[k] == 0; --k) {
    }
  }

  // Collects bytes until a block is full, so the MAC does not depend on how the caller splits the
  // data.
  void mac_absorb(const uint8_t *p, size_t n) {
    while (n > 0) {
      size_t take = std::min(n, 16 - mac_held_);
      for (size_t i = 0; i < take; ++i)
        mac_buf_[mac_held_ + i] = p[i];
      mac_held_ += take;
      p += take;
      n -= take;
      if (mac_held_ == 16) mac_flush();
    }
  }

  // Pads the held bytes with zeros and folds them into the MAC.
  void mac_flush() {
    // Data that ended on a block boundary gets no extra block of zeros, which would change the
    // tag.
    if (mac_held_ == 0) return;
    for (size_t i = mac_held_; i < 16; ++i)
      mac_buf_[i] = 0;
    for (int i = 0; i < 16; ++i)
      mac_[i] ^= mac_buf_[i];
    bc_->encrypt(mac_, mac_);
    mac_held_ = 0;
  }

  void close_aad() {
    mac_flush();
    aad_closed_ = true;
  }

  Status finish(uint8_t t[16]) {
    // Fewer bytes than announced at init give an error and no tag, as B0 already holds the payload
    // length.
    if (!aad_closed_ || payload_left_ != 0) return Status::bad_parameters;
    mac_flush();
    for (int i = 0; i < 16; ++i)
      t[i] = mac_[i] ^ s0_[i];
    started_ = false;
    return Status::ok;
  }

  std::unique_ptr<Block_cipher> bc_;
  Direction dir_ = Direction::encrypt;
  size_t tag_len_ = 16;
  size_t aad_left_ = 0;
  size_t payload_left_ = 0;
  uint8_t mac_[16] = {};
  uint8_t mac_buf_[16] = {};
  size_t mac_held_ = 0;
  uint8_t ctr_[16] = {};
  uint8_t ks_[16] = {};
  size_t ks_used_ = 16;
  uint8_t s0_[16] = {};
  bool started_ = false;
  bool aad_closed_ = false;
};

}  // namespace

// The new object has no key; init must succeed before data is accepted.
std::unique_ptr<Authenc> Authenc::create(Authenc_alg alg) {
  if (alg == Authenc_alg::aes_gcm) return std::make_unique<Aes_gcm>();
  return std::make_unique<Aes_ccm>();
}

}  // namespace optee_crypto
