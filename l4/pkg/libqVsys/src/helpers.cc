// Small string and formatting helpers.
#include <qVio.h>

#include <cstdio>

namespace {
constexpr size_t kLogBuffer = 200;
}  // namespace

extern "C" {

uint32_t qv_sys_strlen(const char *s) {
  uint32_t n = 0;
  if (s == nullptr) return 0;
  while (s[n] != '\0')
    ++n;
  return n;
}

void *qv_sys_memcpy(void *dst, const void *src, size_t n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  for (size_t i = 0; i < n; ++i)
    d[i] = s[i];
  return dst;
}

void *qv_sys_memset(void *dst, int byte, size_t n) {
  auto *d = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(byte);
  return dst;
}

int32_t qv_sys_log_va(const char *format, va_list ap) {
  char buf[kLogBuffer] = {};
  (void)std::vsnprintf(buf, sizeof buf, format, ap);
  std::printf("%s", buf);
  return 0;
}

}  // extern "C"
