/*
 * Holds the helpers shared by the cryptographic code: names for status values, wiping, comparison,
 * output copying and system randomness.
 */
#include "optee_crypto/status.h"

#include <mbedtls/platform_util.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace optee_crypto {

const char *status_name(Status s) {
  switch (s) {
    case Status::ok:
      return "ok";
    case Status::bad_parameters:
      return "bad_parameters";
    case Status::bad_state:
      return "bad_state";
    case Status::short_buffer:
      return "short_buffer";
    case Status::not_supported:
      return "not_supported";
    case Status::mac_invalid:
      return "mac_invalid";
    case Status::signature_invalid:
      return "signature_invalid";
    case Status::out_of_memory:
      return "out_of_memory";
    case Status::failed:
      return "failed";
  }
  return "?";
}

// Uses the library's zeroize because a plain memset before the end of a lifetime may be optimised
// away.
void secure_wipe(void *p, size_t n) {
  if (p && n) mbedtls_platform_zeroize(p, n);
}

// Visits all n bytes whatever they hold, so the time does not tell where the first difference is.
bool equal_in_constant_time(const uint8_t *a, const uint8_t *b, size_t n) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i)
    diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

// When the buffer is too small, only *out_len changes, to the size needed.
Status copy_out(Byte_view data, uint8_t *out, size_t *out_len) {
  if (*out_len < data.size()) {
    *out_len = data.size();
    return Status::short_buffer;
  }
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  *out_len = data.size();
  return Status::ok;
}

Status random_bytes(uint8_t *out, size_t len) {
  while (len > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the loop.
    ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::failed;
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
  return Status::ok;
}

// Adapts random_bytes() to the callback form of mbedtls, where 0 means success.
int random_for_mbedtls(void *, unsigned char *out, size_t len) {
  return random_bytes(out, len) == Status::ok ? 0 : -1;
}

}  // namespace optee_crypto
