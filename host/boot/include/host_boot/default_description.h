// The boot description the machine uses when it is given none: the gateway
// and the memory mapping server at once, then the core services (loader,
// storage server, security manager) one per step of the core-services
// stage, whose last step reports its end (code 67) through the gateway's
// message service; the core-TEE stage has the report of its end (code 68)
// alone. Programs are looked up below the boot directory that the
// start-up program is given; those not built are skipped.
#pragma once

#include <string>
#include <string_view>

#include <host_boot/parse.h>

namespace host::boot {

[[nodiscard]] std::string_view default_description_text();

// The description in the file `path`, or the default one when `path` is
// empty (for a machine program's "boot description" option).
[[nodiscard]] Parse_result load_description(const std::string &path);

}  // namespace host::boot
