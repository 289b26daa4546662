// The device's unique identifier as the storage server reports it.
#pragma once

#include <cstdint>

namespace gp {

// Copies at most *len bytes of the identifier into buf and sets *len to the
// number copied. 0, or a negative result of the storage client library.
[[nodiscard]] int query_unique_id(std::uint8_t *buf, std::uint64_t *len);

}  // namespace gp
