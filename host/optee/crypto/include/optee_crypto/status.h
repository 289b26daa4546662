// Results of the cryptographic engines, and the byte containers they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace optee_crypto {

enum class [[nodiscard]] Status{
    ok,
    bad_parameters,     // a size, length or value the algorithm does not allow
    bad_state,          // a call out of order (final before init, AAD after payload)
    short_buffer,       // the output does not fit; the needed length is written back
    not_supported,      // an algorithm or key size this library does not offer
    mac_invalid,        // an authentication tag or MAC does not match
    signature_invalid,  // a signature does not verify
    out_of_memory,
    failed,  // anything else (an engine's internal failure)
};

const char *status_name(Status s);

// Memory that is wiped before it is given back: keys, key schedules and
// intermediate secrets live in these.
template <class T>
struct Wiping_allocator {
  using value_type = T;
  Wiping_allocator() = default;
  template <class U>
  Wiping_allocator(const Wiping_allocator<U> &) {}
  T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T *p, size_t n);
  template <class U>
  bool operator==(const Wiping_allocator<U> &) const {
    return true;
  }
};

void secure_wipe(void *p, size_t n);

// Compares without a time that depends on where the bytes differ.
bool equal_in_constant_time(const uint8_t *a, const uint8_t *b, size_t n);

template <class T>
void Wiping_allocator<T>::deallocate(T *p, size_t n) {
  secure_wipe(p, n * sizeof(T));
  std::allocator<T>().deallocate(p, n);
}

using Bytes = std::vector<uint8_t>;
using Secret = std::vector<uint8_t, Wiping_allocator<uint8_t>>;
using Byte_view = std::span<const uint8_t>;

inline Secret to_secret(Byte_view v) {
  return Secret(v.begin(), v.end());
}

// Writes `data` into (out, *out_len) where *out_len holds the capacity:
// short_buffer (with *out_len = data size) when it does not fit.
Status copy_out(Byte_view data, uint8_t *out, size_t *out_len);

// Cryptographically strong random bytes from the host's generator.
Status random_bytes(uint8_t *out, size_t len);

// The generator in the shape the big-number library's calls take.
int random_for_mbedtls(void *unused, unsigned char *out, size_t len);

// A random-number source that tests may replace with a fixed sequence
// (for published examples that fix the ephemeral value).
struct Rng {
  int (*f)(void *, unsigned char *, size_t) = random_for_mbedtls;
  void *ctx = nullptr;
};

}  // namespace optee_crypto
