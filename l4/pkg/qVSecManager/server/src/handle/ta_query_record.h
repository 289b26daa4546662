// Ta_query_record: one query of the verify server, built by its dispatch
// and carried through package_query_ta.
#pragma once

#include <cstdint>

#include <tee_uuid.h>
#include <l4/re/dataspace>

namespace secmgr {

struct Ta_query_record {
  // Out: the dataspace with the verified image (the record's slot; invalid
  // on entry).
  L4::Cap<L4Re::Dataspace> image = L4::Cap<L4Re::Dataspace>::invalid();
  TEE_UUID uuid{};  // all zero unless the request carried a UUID text
  std::uint32_t name_len = 0;
  const char *name = nullptr;  // NUL-terminated, inside a 40-byte buffer
};

}  // namespace secmgr
