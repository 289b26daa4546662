// GlobalPlatform types shared by the loader, the TA runtime and TA images:
// results, return origins, parameters and the TA-to-TA session handle.
#pragma once

#include <cstdint>

#include <tee_uuid.h>

using TEE_Result = std::uint32_t;

inline constexpr TEE_Result TEE_SUCCESS = 0;
inline constexpr TEE_Result TEE_ERROR_GENERIC = 0xFFFF0000;
inline constexpr TEE_Result TEE_ERROR_ACCESS_DENIED = 0xFFFF0001;
inline constexpr TEE_Result TEE_ERROR_BAD_PARAMETERS = 0xFFFF0006;
inline constexpr TEE_Result TEE_ERROR_ITEM_NOT_FOUND = 0xFFFF0008;
inline constexpr TEE_Result TEE_ERROR_NOT_SUPPORTED = 0xFFFF000A;
inline constexpr TEE_Result TEE_ERROR_OUT_OF_MEMORY = 0xFFFF000C;
inline constexpr TEE_Result TEE_ERROR_COMMUNICATION = 0xFFFF000E;
inline constexpr TEE_Result TEE_ERROR_SHORT_BUFFER = 0xFFFF0010;
inline constexpr TEE_Result TEE_ERROR_TARGET_DEAD = 0xFFFF3024;

// Return origins.
inline constexpr std::uint32_t TEE_ORIGIN_API = 1;
inline constexpr std::uint32_t TEE_ORIGIN_COMMS = 2;
inline constexpr std::uint32_t TEE_ORIGIN_TEE = 3;
inline constexpr std::uint32_t TEE_ORIGIN_TRUSTED_APP = 4;

// Parameter types, 4 bits per parameter in paramTypes.
inline constexpr std::uint32_t TEE_PARAM_TYPE_NONE = 0;
inline constexpr std::uint32_t TEE_PARAM_TYPE_VALUE_INPUT = 1;
inline constexpr std::uint32_t TEE_PARAM_TYPE_VALUE_OUTPUT = 2;
inline constexpr std::uint32_t TEE_PARAM_TYPE_VALUE_INOUT = 3;
inline constexpr std::uint32_t TEE_PARAM_TYPE_MEMREF_INPUT = 5;
inline constexpr std::uint32_t TEE_PARAM_TYPE_MEMREF_OUTPUT = 6;
inline constexpr std::uint32_t TEE_PARAM_TYPE_MEMREF_INOUT = 7;

[[nodiscard]] constexpr std::uint32_t TEE_PARAM_TYPES(std::uint32_t t0, std::uint32_t t1, std::uint32_t t2,
                                                      std::uint32_t t3) {
  return t0 | (t1 << 4) | (t2 << 8) | (t3 << 12);
}
[[nodiscard]] constexpr std::uint32_t TEE_PARAM_TYPE_GET(std::uint32_t types, unsigned i) {
  return (types >> (4 * i)) & 0xf;
}

// One parameter, 16 bytes: a memory reference or two values.
union TEE_Param {
  struct {
    void *buffer;
    std::uint32_t size;
  } memref;
  struct {
    std::uint32_t a;
    std::uint32_t b;
  } value;
};
static_assert(sizeof(TEE_Param) == 16);

// A TA-to-TA session as the TA sees it; opaque.
struct __TEE_TASessionHandle;
using TEE_TASessionHandle = __TEE_TASessionHandle *;
