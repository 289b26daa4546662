#include "random.h"

#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "status.h"

namespace qvcrypto {
namespace {

ssize_t os_random(void *buf, size_t len, unsigned flags) {
  return getrandom(buf, len, flags);
}

std::atomic<Random_source> g_source{os_random};

}  // namespace

Random_source set_random_source(Random_source source) {
  Random_source previous = g_source.exchange(source ? source : os_random);
  return previous == os_random ? nullptr : previous;
}

int random_fill(void *buf, size_t len) {
  if (len == 0) return ok;
  if (!buf) return err_param;
  Random_source source = g_source.load();
  auto *p = static_cast<unsigned char *>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t r = source(p + done, len - done, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || static_cast<size_t>(r) > len - done) {
      mbedtls_platform_zeroize(buf, len);
      return err_failed;
    }
    done += static_cast<size_t>(r);
  }
  return ok;
}

int mbedtls_random(void *, unsigned char *buf, size_t len) {
  return random_fill(buf, len) == ok ? 0 : MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
}

}  // namespace qvcrypto
