// Drives the driver's parsers of what the secure side writes with arbitrary
// bytes and checks their invariants. Used by a randomized unit test and by
// the fuzz target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ree_driver::testing {

// The bytes become the answered OP-TEE record of an invoke with values and
// temporary references; complete() must not write outside the caller's
// buffers nor report more data than it copied. Returns what broke, or "".
std::string exercise_answered_record(std::span<const uint8_t> data);

// The bytes become a sequence of secure-side writes to an out ring (header
// words, entry words) interleaved with polls; the consumer's index must stay
// inside the ring and it must deliver no consumed slot. Returns what broke, or "".
std::string exercise_out_ring(std::span<const uint8_t> data);

}  // namespace ree_driver::testing
