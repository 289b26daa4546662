// The TA side of the shared parameter buffer: making it, and turning its
// parameter slots into the four TEE_Param an entry point gets and back.
//
// The buffer is written by other tasks while the TA reads it: the slots
// and paramTypes are copied once into a Ta_params, checked there, and only
// the copy is used. Output data goes straight into the buffer through the
// memory-reference pointers; sizes and values are written back from the
// copy.
#pragma once

#include <array>
#include <cstdint>

#include <tee_ta_types.h>
#include <zor_agent.h>
#include <zor_param_block.h>

namespace zor {

// Makes the TA's buffer: `ipc_buf_size` as the configuration record has it
// (default and limit applied), a dataspace attached read-write, and a
// semaphore with one token. 0 and *out set, or -12 with everything given
// back.
[[nodiscard]] long make_ta_buffer(std::uint32_t ipc_buf_size, Zor_ipc_buffer **out);

struct Ta_params {
  std::uint32_t types = 0;                          // paramTypes as read
  std::array<Zor_param_slot, kParamCount> slots{};  // the slots as read
  TEE_Param params[kParamCount]{};                  // what the entry point gets
};

// Reads paramTypes and the four slots once, checks every memory-reference
// slot against the buffer's size and points those parameters into the
// buffer. 0, or -22 for a slot outside the data area.
[[nodiscard]] int load_params(const Zor_ipc_buffer &b, Ta_params &p);

// Writes outputs back: values of output and in-out parameters in full, the
// size of every memory reference, and the entry point's result.
void store_params(const Zor_ipc_buffer &b, const Ta_params &p, TEE_Result result);

}  // namespace zor
