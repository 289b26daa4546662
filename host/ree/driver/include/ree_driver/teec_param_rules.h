// The rules that turn a TEEC_Operation's parameters into what a client API
// sends, and write the results back, shared by the in-process client API
// and the one over the TEE socket.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <tee_client_api.h>

namespace ree_driver {

// Whether `flags` suit a shared memory block: TEEC_MEM_INPUT, TEEC_MEM_OUTPUT
// or both, and nothing else.
constexpr bool teec_valid_block_flags(uint32_t flags) {
  return flags != 0 && (flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) == 0;
}

// The direction of a parameter of TEEC type `type`, as a member of `Dir`
// (an enum with value_in, value_out, value_inout, mem_in, mem_out and
// mem_inout). A registered reference takes its direction from its type and
// the flags of its block; none when they do not match, for TEEC_NONE and
// for unknown types.
template <class Dir>
constexpr std::optional<Dir> teec_direction(uint32_t type, uint32_t block_flags = 0) {
  const bool in = (block_flags & TEEC_MEM_INPUT) != 0;
  const bool out = (block_flags & TEEC_MEM_OUTPUT) != 0;
  switch (type) {
    case TEEC_VALUE_INPUT:
      return Dir::value_in;
    case TEEC_VALUE_OUTPUT:
      return Dir::value_out;
    case TEEC_VALUE_INOUT:
      return Dir::value_inout;
    case TEEC_MEMREF_TEMP_INPUT:
      return Dir::mem_in;
    case TEEC_MEMREF_TEMP_OUTPUT:
      return Dir::mem_out;
    case TEEC_MEMREF_TEMP_INOUT:
      return Dir::mem_inout;
    case TEEC_MEMREF_WHOLE:
      if (in && out) return Dir::mem_inout;
      if (in) return Dir::mem_in;
      if (out) return Dir::mem_out;
      return std::nullopt;
    case TEEC_MEMREF_PARTIAL_INPUT:
      return in ? std::optional(Dir::mem_in) : std::nullopt;
    case TEEC_MEMREF_PARTIAL_OUTPUT:
      return out ? std::optional(Dir::mem_out) : std::nullopt;
    case TEEC_MEMREF_PARTIAL_INOUT:
      return in && out ? std::optional(Dir::mem_inout) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// The bytes of its block that a registered reference of `type` names: the
// whole block, or the partial reference's range, which must lie inside it.
inline bool teec_registered_range(uint32_t type, const TEEC_SharedMemory &block,
                                  const TEEC_RegisteredMemoryReference &ref, size_t *offset, size_t *size) {
  if (type == TEEC_MEMREF_WHOLE) {
    *offset = 0;
    *size = block.size;
    return true;
  }
  if (ref.offset > block.size || ref.size > block.size - ref.offset) return false;
  *offset = ref.offset;
  *size = ref.size;
  return true;
}

// One parameter of a TEEC_Operation, checked, in the terms of `Dir` (an
// enum as for teec_direction, with a member `none`).
template <class Dir>
struct Teec_param_in {
  Dir dir = Dir::none;  // none: TEEC_NONE
  uint32_t a = 0;       // values
  uint32_t b = 0;
  // Memory: the bytes (a temporary reference's buffer, or a registered
  // block's buffer plus the offset; null when that buffer is null) and
  // their count (a temporary reference without a buffer names none).
  void *buffer = nullptr;
  size_t size = 0;
  const TEEC_SharedMemory *block = nullptr;  // registered references: their block
  size_t offset = 0;                         // registered references: where in the block
};

template <class Dir>
using Teec_params_in = std::array<Teec_param_in<Dir>, TEEC_CONFIG_PAYLOAD_REF_COUNT>;

// Reads the four parameters of `op` (all none when `op` is null). False when
// one cannot be expressed: an unknown type; a registered reference without
// a block, with a block that `is_ours(block)` does not know, whose flags do
// not allow its direction, or whose range lies outside its block.
template <class Dir, class Is_ours>
bool teec_read_params(const TEEC_Operation *op, Is_ours is_ours, Teec_params_in<Dir> &out) {
  out = {};
  if (op == nullptr) return true;
  for (unsigned i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
    const uint32_t type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
    const TEEC_Parameter &p = op->params[i];
    Teec_param_in<Dir> &t = out[i];
    switch (type) {
      case TEEC_NONE:
        break;
      case TEEC_VALUE_INPUT:
      case TEEC_VALUE_OUTPUT:
      case TEEC_VALUE_INOUT:
        t.dir = *teec_direction<Dir>(type);
        t.a = p.value.a;
        t.b = p.value.b;
        break;
      case TEEC_MEMREF_TEMP_INPUT:
      case TEEC_MEMREF_TEMP_OUTPUT:
      case TEEC_MEMREF_TEMP_INOUT:
        t.dir = *teec_direction<Dir>(type);
        t.buffer = p.tmpref.buffer;
        t.size = p.tmpref.buffer == nullptr ? 0 : p.tmpref.size;
        break;
      case TEEC_MEMREF_WHOLE:
      case TEEC_MEMREF_PARTIAL_INPUT:
      case TEEC_MEMREF_PARTIAL_OUTPUT:
      case TEEC_MEMREF_PARTIAL_INOUT: {
        const TEEC_SharedMemory *block = p.memref.parent;
        if (block == nullptr || !is_ours(*block)) return false;
        const auto dir = teec_direction<Dir>(type, block->flags);
        size_t offset = 0, size = 0;
        if (!dir || !teec_registered_range(type, *block, p.memref, &offset, &size)) return false;
        t.dir = *dir;
        t.buffer = block->buffer == nullptr ? nullptr : static_cast<char *>(block->buffer) + offset;
        t.size = size;
        t.block = block;
        t.offset = offset;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Writes what a call returned back into the caller's operation: the values
// of value outputs, the sizes of temporary output references and of
// registered ones whose direction (`is_output(param)`) carries output.
// P has a, b and size; `in` holds the operation's four parameters.
template <class P, class Is_output>
void teec_write_back(const P *in, TEEC_Operation *op, Is_output is_output) {
  if (op == nullptr) return;
  for (unsigned i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
    const uint32_t type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
    TEEC_Parameter &p = op->params[i];
    const size_t reported = static_cast<size_t>(std::min<uint64_t>(uint64_t(in[i].size), uint64_t(SIZE_MAX)));
    switch (type) {
      case TEEC_VALUE_OUTPUT:
      case TEEC_VALUE_INOUT:
        p.value.a = in[i].a;
        p.value.b = in[i].b;
        break;
      case TEEC_MEMREF_TEMP_OUTPUT:
      case TEEC_MEMREF_TEMP_INOUT:
        p.tmpref.size = reported;
        break;
      case TEEC_MEMREF_WHOLE:
      case TEEC_MEMREF_PARTIAL_OUTPUT:
      case TEEC_MEMREF_PARTIAL_INOUT:
        if (is_output(in[i])) p.memref.size = reported;
        break;
      default:
        break;
    }
  }
}

}  // namespace ree_driver
