/*
 * Flattens TEE_Attribute arrays into uniform records, with bit 29 of each identifier choosing the
 * union arm to read.
 */
#include "attributes.h"

#include "gp_internal.h"

namespace gp {

std::vector<utee_attribute> to_records(const TEE_Attribute *attrs, uint32_t count) {
  // A null array passes only with count 0, giving an empty vector.
  panic_if(attrs == nullptr && count != 0);
  std::vector<utee_attribute> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const TEE_Attribute &a = attrs[i];
    utee_attribute &r = out[i];
    r.attribute_id = a.attributeID;
    if (a.attributeID & TEE_ATTR_FLAG_VALUE) {
      r.a = a.content.value.a;
      r.b = a.content.value.b;
    } else {
      // Only the address is copied; the buffer must outlive the records.
      r.a = reinterpret_cast<std::uintptr_t>(a.content.ref.buffer);
      r.b = a.content.ref.length;
    }
  }
  return out;
}

}  // namespace gp
