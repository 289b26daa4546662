// The normal world's wall clock through the gateway's REE time service.
#pragma once

#include <cstdint>

#include <utee_backend.h>

namespace gp {

[[nodiscard]] utee::Store_result ree_clock_ms(std::uint64_t &ms);

}  // namespace gp
