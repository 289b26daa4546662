// Zor_param_block: the layout of a TA's shared parameter buffer.
//
// Four 16-byte parameter slots, the GlobalPlatform paramTypes word, the TEE
// result of the TA's last open or invoke entry point, then the data area
// that holds the contents of memory references, in parameter order, each
// starting at a multiple of 4. Native little-endian.
//
// The buffer is shared with other tasks: read each slot once into a private
// copy, check it there (check_param_slots), then use the copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zor {

// GlobalPlatform parameter types, 4 bits per parameter in paramTypes.
inline constexpr std::uint32_t kParamNone = 0;
inline constexpr std::uint32_t kParamValueInput = 1;
inline constexpr std::uint32_t kParamValueOutput = 2;
inline constexpr std::uint32_t kParamValueInout = 3;
inline constexpr std::uint32_t kParamMemrefInput = 5;
inline constexpr std::uint32_t kParamMemrefOutput = 6;
inline constexpr std::uint32_t kParamMemrefInout = 7;
inline constexpr std::size_t kParamCount = 4;

[[nodiscard]] constexpr std::uint32_t param_type(std::uint32_t param_types, std::size_t i) {
  return (param_types >> (4 * i)) & 0xf;
}
[[nodiscard]] constexpr bool is_memref(std::uint32_t t) {
  return t == kParamMemrefInput || t == kParamMemrefOutput || t == kParamMemrefInout;
}

// Slot of a value or none parameter: the client's 16 bytes as they stand.
struct [[gnu::packed]] Zor_value_slot {
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t carried[8];  // carried along, never read
};
static_assert(sizeof(Zor_value_slot) == 16);
static_assert(offsetof(Zor_value_slot, b) == 4);

// Slot of a memory reference: where its data lies in the buffer.
struct [[gnu::packed]] Zor_memref_slot {
  std::uint64_t offset;  // from the start of the buffer; at least kParamDataOffset
  std::uint32_t size;    // bytes
  std::uint32_t unused;  // not written
};
static_assert(sizeof(Zor_memref_slot) == 16);
static_assert(offsetof(Zor_memref_slot, size) == 8);

union Zor_param_slot {
  Zor_value_slot value;
  Zor_memref_slot memref;
  std::uint8_t raw[16];
};
static_assert(sizeof(Zor_param_slot) == 16);

struct [[gnu::packed]] Zor_param_block {
  Zor_param_slot slots[kParamCount];
  std::uint32_t param_types;  // GlobalPlatform paramTypes
  std::uint32_t result;       // TEE_Result of the last open or invoke entry point
  // the data area follows, to the end of the buffer
};
inline constexpr std::size_t kParamDataOffset = 72;
static_assert(sizeof(Zor_param_block) == kParamDataOffset);
static_assert(offsetof(Zor_param_block, slots) == 0);
static_assert(offsetof(Zor_param_block, param_types) == 64);
static_assert(offsetof(Zor_param_block, result) == 68);

// Buffer size from the record's ipc_buf_size: 0 gives 4096, more than
// 0x401000 gives 0x401000, then up to a multiple of 4096.
inline constexpr std::uint64_t kIpcBufDefault = 4096;
inline constexpr std::uint64_t kIpcBufMax = 0x401000;
[[nodiscard]] constexpr std::uint64_t ipc_buffer_size(std::uint32_t ipc_buf_size) {
  std::uint64_t n = ipc_buf_size == 0 ? kIpcBufDefault : ipc_buf_size;
  if (n > kIpcBufMax) n = kIpcBufMax;
  return (n + 4095) & ~std::uint64_t{4095};
}

// Where the next memory reference starts after one at `cursor` of `size`
// bytes: the next multiple of 4.
[[nodiscard]] constexpr std::uint64_t next_memref_offset(std::uint64_t cursor, std::uint32_t size) {
  return (cursor + size + 3) & ~std::uint64_t{3};
}

// A memory-reference slot lies in the data area of a buffer of
// `buffer_size` bytes: offset at least 72 and size at most the buffer size
// minus the offset (64-bit arithmetic, no overflow). Returns 0 or -22.
[[nodiscard]] constexpr int check_memref_slot(std::uint64_t offset, std::uint32_t size,
                                              std::uint64_t buffer_size) {
  if (offset < kParamDataOffset || offset > buffer_size) return -22;
  if (size > buffer_size - offset) return -22;
  return 0;
}

// Checks every memory-reference slot of a private copy of the four slots;
// the others are not looked at. Returns 0 or -22.
[[nodiscard]] constexpr int check_param_slots(std::uint32_t param_types,
                                              const std::array<Zor_param_slot, kParamCount> &slots,
                                              std::uint64_t buffer_size) {
  for (std::size_t i = 0; i < kParamCount; ++i) {
    if (!is_memref(param_type(param_types, i))) continue;
    if (int r = check_memref_slot(slots[i].memref.offset, slots[i].memref.size, buffer_size); r != 0)
      return r;
  }
  return 0;
}

}  // namespace zor
