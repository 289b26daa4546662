#include "crc32.h"

namespace secmgr {

std::uint32_t crc32_ieee(const void *data, std::size_t len) {
  auto const *p = static_cast<const std::uint8_t *>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace secmgr
