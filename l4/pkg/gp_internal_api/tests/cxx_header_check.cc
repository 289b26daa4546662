// A C++ TA may include the runtime's header and the API header together.
#include <tee_internal_api.h>
#include <tee_ta_api.h>

static_assert(TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, 0, 0, 0) == 1);
static_assert(TEE_ERROR_SHORT_BUFFER == 0xFFFF0010 && TEE_ERROR_CANCEL == 0xFFFF0002);
static_assert(sizeof(TEE_Param) == 16 && sizeof(TEE_UUID) == 16);
