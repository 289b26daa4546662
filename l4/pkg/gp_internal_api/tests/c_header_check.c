/* The API header is valid C: a translation unit that uses its types and
 * macros. */
#include <tee_internal_api.h>

_Static_assert(sizeof(TEE_UUID) == 16, "TEE_UUID");
/* Sixteen bytes fit a 64-bit build: a memref's pointer and size, padded to pointer alignment. */
_Static_assert(sizeof(TEE_Param) == 16, "TEE_Param");
_Static_assert(sizeof(TEE_ObjectInfo) == 28, "TEE_ObjectInfo");
_Static_assert(sizeof(TEE_Time) == 8, "TEE_Time");
/* Each type takes four bits, first parameter lowest: 1 + (2 << 4) + (3 << 8) + (5 << 12) = 0x5321. */
_Static_assert(TEE_PARAM_TYPES(1, 2, 3, 5) == 0x5321u, "TEE_PARAM_TYPES");
_Static_assert(TEE_PARAM_TYPE_GET(0x5321u, 2) == 3u, "TEE_PARAM_TYPE_GET");

uint32_t gp_c_header_check(void) {
  TEE_Time t;
  TEE_GetSystemTime(&t);
  return TEE_Wait(t.millis) == TEE_ERROR_CANCEL ? 1u : 0u;
}

uint32_t gp_c_header_check_objects(TEE_ObjectHandle o) {
  TEE_ObjectInfo info;
  TEE_Attribute a;
  TEE_InitValueAttribute(&a, TEE_ATTR_ECC_CURVE, TEE_ECC_CURVE_NIST_P256, 0);
  /* info is read only after success. */
  return TEE_GetObjectInfo1(o, &info) == TEE_SUCCESS ? info.objectType : a.content.value.a;
}
