// Checking the attributes of a key against its type.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <optee/object.h>
#include <utee_types.h>

#include "object_types.h"

namespace optee {

// The largest reference attribute the calls take.
inline constexpr std::size_t kMaxAttributeBytes = 8192;

// Copies the caller's attribute records. UTEE_ERROR_BAD_PARAMETERS for a
// null buffer with a length, or a length above kMaxAttributeBytes.
[[nodiscard]] std::uint32_t copy_attributes(const utee_attribute *recs, std::uint32_t count,
                                            std::vector<Attribute> &out);

// The number's length in bits (big-endian bytes, leading zeros ignored).
[[nodiscard]] std::uint32_t bit_length(std::span<const std::uint8_t> n);

// Checks `attrs` as the complete key of an object of type `t` with keys up
// to `max_size` bits, orders them as the type lists them and gives the key
// size. BAD_STATE for an unknown, repeated or missing attribute;
// BAD_PARAMETERS for a value the type does not take.
[[nodiscard]] std::uint32_t check_key(const Type_info &t, std::uint32_t max_size,
                                      std::vector<Attribute> &attrs, std::uint32_t &key_size);

}  // namespace optee
