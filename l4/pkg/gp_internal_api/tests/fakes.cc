/*
 * Answers the identity query from a record the tests fill in, and holds the runtime's UUID
 * variable for them to overwrite.
 */
#include "fakes.h"

#include <cstring>

#include "device_identity.h"

extern "C" {
TEE_UUID zor_uuid;
}

namespace gp_test {

Device_id &device_id() {
  static Device_id d;
  return d;
}

void set_own_uuid(const TEE_UUID &u) {
  std::memcpy(&zor_uuid, &u, sizeof u);
}

}  // namespace gp_test

namespace gp {

int query_unique_id(std::uint8_t *buf, std::uint64_t *len) {
  const gp_test::Device_id &d = gp_test::device_id();
  if (d.result < 0) return d.result;
  // Clamped to the caller's room: 32 bytes into 16 copies and reports 16.
  const std::uint64_t n = d.id.size() < *len ? d.id.size() : *len;
  std::memcpy(buf, d.id.data(), n);
  *len = n;
  return 0;
}

}  // namespace gp
