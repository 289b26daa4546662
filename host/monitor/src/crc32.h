// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

[[nodiscard]] uint32_t crc32(const void *data, size_t n);

}  // namespace host
