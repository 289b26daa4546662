// Persistent objects: one shared record per object that is open in this
// process, and what the object calls need of it.
#pragma once

#include <cstdint>

#include <optee/object.h>
#include <utee_types.h>

namespace optee {

// utee_cryp_obj_get_info for a handle of a persistent object.
[[nodiscard]] std::uint32_t persistent_info(const Object &o, utee_object_info &info);
// utee_cryp_obj_restrict_usage for a persistent object: the stored usage
// changes too.
[[nodiscard]] std::uint32_t persistent_restrict_usage(Object &o, std::uint32_t usage);
// The handle goes: the object is no longer open through it.
void persistent_close(Object &o);

}  // namespace optee
