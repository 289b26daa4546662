// AES in ECB, CBC or CTR mode over mbedtls, shared by both crypto
// interfaces. One operation at a time; its key, chain and key stream are
// wiped when it stops.
#pragma once

#include <mbedtls/aes.h>

#include <cstddef>
#include <cstdint>

namespace qvcrypto {

class Aes_engine {
 public:
  enum class Mode { ecb, cbc, ctr };
  static constexpr size_t block = 16;

  explicit Aes_engine(Mode mode);
  ~Aes_engine();
  Aes_engine(const Aes_engine &) = delete;
  Aes_engine &operator=(const Aes_engine &) = delete;

  Mode mode() const { return mode_; }
  bool started() const { return started_; }

  // Starts an operation with a 16, 24 or 32-byte key; drops an open one.
  // `iv` is null for ECB, the 16-byte IV for CBC and the 16-byte counter
  // block for CTR, whose key stream then begins `ctr_offset` (0..15) bytes
  // into the key block of that counter. `encrypt` does not matter for CTR.
  [[nodiscard]] int start(bool encrypt, const void *key, size_t key_len, const void *iv, size_t ctr_offset);
  // The same without a counter offset, for an IV given with its length as
  // both interfaces take it: none (length 0) for ECB, one block otherwise;
  // any other IV is refused.
  [[nodiscard]] int start_with_iv(bool encrypt, const void *key, size_t key_len, const void *iv,
                                  size_t iv_len);
  // Runs `len` bytes (whole blocks for ECB and CBC) from `in` to `out`,
  // which may be the same buffer.
  [[nodiscard]] int run(const void *in, size_t len, void *out);
  // Ends the operation and wipes its state.
  void stop();

 private:
  Mode mode_;
  bool started_ = false;
  bool encrypt_ = false;
  mbedtls_aes_context aes_;
  unsigned char chain_[block] = {};   // CBC: the last cipher block; CTR: the next counter
  unsigned char stream_[block] = {};  // CTR: the current key block
  size_t stream_off_ = 0;             // CTR: bytes of stream_ already used
};

}  // namespace qvcrypto
