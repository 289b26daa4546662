// A random source that hands out fixed values for the ephemeral numbers of
// published examples: a request of exactly a scripted value's length takes
// that value (in order), any other request gets fresh random bytes.
#pragma once

#include <cstring>
#include <deque>

#include "optee_crypto/status.h"

namespace optee_crypto::test {

struct Script_rng {
  std::deque<Bytes> values;

  static int draw(void *self, unsigned char *out, size_t len) {
    auto *s = static_cast<Script_rng *>(self);
    if (!s->values.empty() && s->values.front().size() == len) {
      std::memcpy(out, s->values.front().data(), len);
      s->values.pop_front();
      return 0;
    }
    return random_for_mbedtls(nullptr, out, len);
  }
  Rng rng() { return Rng{draw, this}; }
};

}  // namespace optee_crypto::test
