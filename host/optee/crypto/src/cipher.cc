/*
 * Encrypts and decrypts with DES, triple DES, AES and SM4 in the ECB, CBC, CTR, CTS and XTS modes.
 * Each algorithm is split into a block cipher and a mode, and one class serves all the
 * combinations. init sets the keys and the IV, update takes data as it comes, and final handles
 * the end of the message, after which init is needed again. No mode pads, so output is as long as
 * input. Between calls the position in the message lives in the IV buffer, the leftover CTR key
 * stream and a byte count.
 */
#include "optee_crypto/cipher.h"

#include <cstring>

#include "block_cipher.h"

namespace optee_crypto {
namespace {

Block_alg block_alg_of(Cipher_alg alg) {
  switch (alg) {
    case Cipher_alg::des_ecb:
    case Cipher_alg::des_cbc:
      return Block_alg::des;
    case Cipher_alg::des3_ecb:
    case Cipher_alg::des3_cbc:
      return Block_alg::des3;
    case Cipher_alg::sm4_ecb:
    case Cipher_alg::sm4_cbc:
    case Cipher_alg::sm4_ctr:
      return Block_alg::sm4;
    // The remaining algorithms are the AES modes. A new algorithm on another block cipher needs a
    // case above, or it would be run as AES.
    default:
      return Block_alg::aes;
  }
}

enum class Mode : uint8_t { ecb, cbc, ctr, cts, xts };

Mode mode_of(Cipher_alg alg) {
  switch (alg) {
    case Cipher_alg::aes_ecb:
    case Cipher_alg::des_ecb:
    case Cipher_alg::des3_ecb:
    case Cipher_alg::sm4_ecb:
      return Mode::ecb;
    case Cipher_alg::aes_cbc:
    case Cipher_alg::des_cbc:
    case Cipher_alg::des3_cbc:
    case Cipher_alg::sm4_cbc:
      return Mode::cbc;
    case Cipher_alg::aes_ctr:
    case Cipher_alg::sm4_ctr:
      return Mode::ctr;
    case Cipher_alg::aes_cts:
      return Mode::cts;
    case Cipher_alg::aes_xts:
      return Mode::xts;
  }
  return Mode::ecb;
}

// Multiplies an XTS tweak by x in GF(2^128), little-endian byte order.
void xts_next_tweak(uint8_t t[16]) {
  // The top bit of each byte moves into the low bit of the next: 0x80 in byte 0 becomes 0x01 in
  // byte 1. A bit that leaves byte 15 comes back as 0x87 in byte 0, since x^128 equals x^7 + x^2 +
  // x + 1 in this field.
  uint8_t carry = 0;
  for (int i = 0; i < 16; ++i) {
    uint8_t next = uint8_t(t[i] >> 7);
    t[i] = uint8_t(t[i] << 1 | carry);
    carry = next;
  }
  if (carry) t[0] ^= 0x87;
}

// out may be the same buffer as a or b, which the callers make use of.
void xor_block(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = a[i] ^ b[i];
}

class Mode_cipher final : public Cipher {
 public:
  explicit Mode_cipher(Cipher_alg alg) : Cipher(alg), mode_(mode_of(alg)) {}
  // Clones the block ciphers, since they are held by unique pointers, and copies the rest, so both
  // objects can continue from the same point in the message independently.
  Mode_cipher(const Mode_cipher &o)
      : Cipher(o.alg()),
        mode_(o.mode_),
        dir_(o.dir_),
        started_(o.started_),
        processed_(o.processed_),
        stream_used_(o.stream_used_) {
    if (o.bc_) bc_ = o.bc_->clone();
    if (o.tweak_bc_) tweak_bc_ = o.tweak_bc_->clone();
    std::memcpy(iv_, o.iv_, sizeof iv_);
    std::memcpy(stream_, o.stream_, sizeof stream_);
  }
  ~Mode_cipher() override {
    secure_wipe(iv_, sizeof iv_);
    secure_wipe(stream_, sizeof stream_);
  }

  Status init(Direction dir, Byte_view key, Byte_view key2, Byte_view iv) override {
    // Cleared first, so that after any failed init update and final refuse to run, even if an
    // earlier message was under way.
    started_ = false;
    const Block_alg balg = block_alg_of(alg());
    if (!cipher_key_length_ok(alg(), key.size())) return Status::bad_parameters;
    if (mode_ == Mode::xts && key2.size() != key.size()) return Status::bad_parameters;
    const size_t b = block_length(balg);
    // The IV has to be exactly one block, 8 bytes for DES and 16 for AES. ECB ignores it.
    if (mode_ != Mode::ecb && iv.size() != b) return Status::bad_parameters;
    bc_ = Block_cipher::create(balg, key);
    if (!bc_) return Status::bad_parameters;
    tweak_bc_.reset();
    std::memset(iv_, 0, sizeof iv_);
    if (mode_ != Mode::ecb) std::memcpy(iv_, iv.data(), b);
    if (mode_ == Mode::xts) {
      tweak_bc_ = Block_cipher::create(balg, key2);
      if (!tweak_bc_) return Status::bad_parameters;
      // The tweak is encrypted with the second key in both directions; decrypting data does not
      // change this.
      tweak_bc_->encrypt(iv_, iv_);  // the running tweak
    }
    dir_ = dir;
    processed_ = 0;
    // 16 marks the key stream as used up, so the first CTR byte makes a new block.
    stream_used_ = 16;
    started_ = true;
    return Status::ok;
  }

  Status update(Byte_view in, uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    // Checked before any data is processed, so the chaining state has not moved and the call can
    // be repeated with a larger buffer.
    if (*out_len < in.size()) {
      *out_len = in.size();
      return Status::short_buffer;
    }
    // Only CTR can stop in the middle of a block. For CTS the caller must also hold back the last
    // 17 to 32 bytes for final, and for XTS with a partial last block at least 17, because
    // stealing needs the full block before it.
    if (mode_ != Mode::ctr && in.size() % bc_->block_size()) return Status::bad_parameters;
    run(in.data(), out, in.size());
    *out_len = in.size();
    return Status::ok;
  }

  Status final(Byte_view in, uint8_t *out, size_t *out_len) override {
    if (!started_) return Status::bad_state;
    if (*out_len < in.size()) {
      *out_len = in.size();
      return Status::short_buffer;
    }
    Status st = Status::ok;
    const size_t b = bc_->block_size();
    const size_t n = in.size();
    if (mode_ == Mode::ecb || mode_ == Mode::cbc) {
      if (n % b)
        st = Status::bad_parameters;
      else
        run(in.data(), out, n);
    } else if (mode_ == Mode::ctr) {
      run(in.data(), out, n);
    } else if (mode_ == Mode::cts) {
      st = cts_final(in.data(), out, n);
    } else {
      st = xts_final(in.data(), out, n);
    }
    // The modes test the length before they produce output, so a rejected length leaves the
    // message open and the chaining state as it was.
    if (st != Status::ok) return st;
    *out_len = n;
    started_ = false;
    return Status::ok;
  }

  std::unique_ptr<Cipher> clone() const override { return std::make_unique<Mode_cipher>(*this); }

 private:
  bool enc() const { return dir_ == Direction::encrypt; }

  // Whole blocks (any length for CTR), no stealing.
  void run(const uint8_t *in, uint8_t *out, size_t n) {
    const size_t b = bc_->block_size();
    switch (mode_) {
      case Mode::ecb:
        for (size_t off = 0; off < n; off += b)
          enc() ? bc_->encrypt(in + off, out + off) : bc_->decrypt(in + off, out + off);
        break;
      case Mode::cbc:
      // The CTS blocks before the last two are ordinary CBC, so update can use the same path.
      case Mode::cts:
        bc_->cbc(enc(), iv_, in, out, n);
        break;
      case Mode::ctr:
        for (size_t i = 0; i < n; ++i) {
          // Unused key stream carries over between calls: after 20 bytes stream_used_ is 4, and
          // the next byte uses stream_[4].
          if (stream_used_ == 16) {
            bc_->encrypt(iv_, stream_);
            // Adds one to a big-endian counter, going left only while bytes wrap to 0: an ending
            // of 00 ff becomes 01 00.
            for (int k = 15; k >= 0 && ++iv_[k] == 0; --k) {
            }
            stream_used_ = 0;
          }
          out[i] = in[i] ^ stream_[stream_used_++];
        }
        break;
      case Mode::xts:
        for (size_t off = 0; off < n; off += 16)
          xts_block(in + off, out + off, iv_);
        break;
    }
    processed_ += n;
  }

  // One XTS block with the running tweak t, which then moves on.
  void xts_block(const uint8_t *in, uint8_t *out, uint8_t t[16]) {
    // The local block lets in and out be the same buffer. The tweak is a parameter because
    // xts_final applies the last two out of order.
    uint8_t x[16];
    xor_block(x, in, t, 16);
    enc() ? bc_->encrypt(x, x) : bc_->decrypt(x, x);
    xor_block(out, x, t, 16);
    xts_next_tweak(t);
    secure_wipe(x, sizeof x);
  }

  // Ciphertext stealing with the last two blocks swapped (also when the
  // message is a whole number of blocks); a one-block message is plain CBC.
  Status cts_final(const uint8_t *in, uint8_t *out, size_t n) {
    if (n == 0 && processed_ == 0) return Status::ok;
    if (n == 16 && processed_ == 0) {
      run(in, out, 16);
      return Status::ok;
    }
    // The final call must hold one full block and 1 to 16 bytes more. A 40-byte message could be
    // given as 16 bytes to update and 24 here, so d = 8.
    if (n <= 16 || n > 32) return Status::bad_parameters;
    const size_t d = n - 16;  // bytes of the last, possibly partial block
    uint8_t a[16], c[16], p_last[16];
    if (enc()) {
      // a = E(P[n-1] ^ iv); c = E(a ^ (P[n] || 0)); out = c || a[0..d)
      xor_block(a, in, iv_, 16);
      bc_->encrypt(a, a);
      std::memcpy(c, a, 16);
      // Only d bytes are changed; the others stay as in a, which is the same as padding the last
      // plaintext block with zeros. The input is fully read before out is written, so working in
      // place is possible.
      xor_block(c, c, in + 16, d);
      bc_->encrypt(c, c);
      std::memcpy(out, c, 16);
      std::memcpy(out + 16, a, d);
    } else {
      // in = c || a[0..d); D(c) = a ^ (P[n] || 0) gives P[n] and the rest of a.
      std::memcpy(c, in, 16);
      bc_->decrypt(c, a);
      xor_block(p_last, a, in + 16, d);
      // Bytes d to 15 of a are already right, because the padding there was zero. The received
      // bytes fill in the first d, and decrypting the whole block then gives the second last
      // plaintext block.
      std::memcpy(a, in + 16, d);
      bc_->decrypt(a, c);
      xor_block(out, c, iv_, 16);
      std::memcpy(out + 16, p_last, d);
    }
    secure_wipe(a, sizeof a);
    secure_wipe(c, sizeof c);
    secure_wipe(p_last, sizeof p_last);
    processed_ += n;
    return Status::ok;
  }

  // XTS with ciphertext stealing for a last partial block.
  Status xts_final(const uint8_t *in, uint8_t *out, size_t n) {
    const size_t r = n % 16;
    if (r == 0) {
      run(in, out, n);
      return Status::ok;
    }
    if (n < 16) return Status::bad_parameters;
    // For n = 40, r is 8 and full is 16: one block goes the normal way, and the last 24 bytes take
    // part in the stealing.
    const size_t full = n - r - 16;  // blocks before the last full one
    run(in, out, full);
    in += full;
    out += full;
    uint8_t t1[16], t2[16], x[16], y[16];
    std::memcpy(t1, iv_, 16);
    // t1 belongs to the last full block position and t2 to the one after. Encryption uses them in
    // order. Decryption must start with t2, since the last full ciphertext block was made with it.
    std::memcpy(t2, iv_, 16);
    xts_next_tweak(t2);
    if (enc()) {
      xts_block(in, x, t1);  // x = CC
      std::memcpy(y, in + 16, r);
      std::memcpy(y + r, x + r, 16 - r);
      std::memcpy(out + 16, x, r);
      xts_block(y, out, t2);
    } else {
      xts_block(in, x, t2);  // x = PP
      // The partial block is read before out + 16 is written, as the two are the same memory when
      // working in place. The tail of x completes it to 16 bytes.
      std::memcpy(y, in + 16, r);
      std::memcpy(y + r, x + r, 16 - r);
      std::memcpy(out + 16, x, r);
      xts_block(y, out, t1);
    }
    secure_wipe(x, sizeof x);
    secure_wipe(y, sizeof y);
    processed_ += 16 + r;
    return Status::ok;
  }

  Mode mode_;
  Direction dir_ = Direction::encrypt;
  bool started_ = false;
  // Read by cts_final alone, to tell a message that is empty or one block long from the end of a
  // longer one.
  uint64_t processed_ = 0;
  std::unique_ptr<Block_cipher> bc_;
  std::unique_ptr<Block_cipher> tweak_bc_;
  uint8_t iv_[16] = {};  // chaining value, counter or running tweak
  uint8_t stream_[16] = {};
  size_t stream_used_ = 16;
};

}  // namespace

size_t cipher_block_length(Cipher_alg alg) {
  return block_length(block_alg_of(alg));
}

bool cipher_key_length_ok(Cipher_alg alg, size_t len) {
  return block_key_length_ok(block_alg_of(alg), len);
}

bool cipher_needs_two_keys(Cipher_alg alg) {
  return alg == Cipher_alg::aes_xts;
}

std::unique_ptr<Cipher> Cipher::create(Cipher_alg alg) {
  return std::make_unique<Mode_cipher>(alg);
}

}  // namespace optee_crypto
