// The device identifier from the storage server's identity service.
#include <qv_sst.h>

#include "device_identity.h"

namespace gp {

int query_unique_id(std::uint8_t *buf, std::uint64_t *len) {
  return sst_query_unique_id(buf, len);
}

}  // namespace gp
