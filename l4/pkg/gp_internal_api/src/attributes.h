// The TA's attribute arrays as the platform's calls take them.
#pragma once

#include <cstdint>
#include <vector>

#include <tee_internal_api.h>
#include <utee_types.h>

namespace gp {

// One 24-byte record per attribute: a value attribute gives a and b, a
// reference attribute the buffer's address and its length.
[[nodiscard]] std::vector<utee_attribute> to_records(const TEE_Attribute *attrs, uint32_t count);

}  // namespace gp
