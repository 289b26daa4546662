// CRC-32 of the encryption header: IEEE 802.3 (reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final inversion).
#pragma once

#include <cstddef>
#include <cstdint>

namespace secmgr {

[[nodiscard]] std::uint32_t crc32_ieee(const void *data, std::size_t len);

}  // namespace secmgr
