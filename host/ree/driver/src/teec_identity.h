// The client identity sent with an open-session request, by login method.
#pragma once

#include <cstdint>
#include <optional>

#include "ree_driver/optee_msg.h"

namespace ree_driver {

// nullopt: the method is unknown, or a group login came without a group.
[[nodiscard]] std::optional<Login> teec_login(uint32_t method, const void *connection_data);

}  // namespace ree_driver
