// Verify_info::create of the platform: a Verify_info over the image
// dataspace `image`, holding its own reference to it and the attached
// region for as long as it lives; null when a platform error stops the
// construction (logged). A dataspace that cannot be attached gives an
// unsigned object.
#pragma once

#include <memory>

#include <l4/re/dataspace>

#include "verify_info.h"

namespace secmgr {

[[nodiscard]] std::unique_ptr<Verify_info> create_verify_info(const TEE_UUID &uuid, const char *name,
                                                              L4::Cap<L4Re::Dataspace> image,
                                                              Sec_ta_mgr_base *manager);

}  // namespace secmgr
