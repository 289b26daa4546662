/* gp_basic_c_ta: a TA written in plain C against the GlobalPlatform
 * Internal Core API (commands in gp_test_cmds.h). */
#include <string.h>

#include <tee_internal_api.h>

#include "gp_test_cmds.h"

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4], void **sessionContext) {
  (void)paramTypes;
  (void)params;
  *sessionContext = NULL;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *sessionContext) {
  (void)sessionContext;
}

static TEE_Result hello(uint32_t pt, TEE_Param params[4]) {
  static const char text[] = GP_BASIC_HELLO;
  /* The whole type word is compared, so the unused slots must be NONE as well. This has to come
     before any access to params, a union whose valid member is known only from the type. */
  if (pt != TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE,
                            TEE_PARAM_TYPE_NONE))
    return TEE_ERROR_BAD_PARAMETERS;
  /* sizeof text counts the terminating NUL. A buffer that is too small gets the needed size back,
     so the client can retry with the right one. */
  if (params[0].memref.size < sizeof text) {
    params[0].memref.size = sizeof text;
    return TEE_ERROR_SHORT_BUFFER;
  }
  TEE_MemMove(params[0].memref.buffer, text, sizeof text);
  params[0].memref.size = sizeof text;
  return TEE_SUCCESS;
}

static TEE_Result sum(uint32_t pt, TEE_Param params[4]) {
  static const char a[] = "same", b[] = "same";
  if (pt != TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_VALUE_OUTPUT, TEE_PARAM_TYPE_NONE,
                            TEE_PARAM_TYPE_NONE))
    return TEE_ERROR_BAD_PARAMETERS;
  /* Unsigned addition wraps: 0xffffffff + 2 gives 1. */
  params[1].value.a = params[0].value.a + params[0].value.b;
  /* Both arrays hold the same text, so a working TEE_MemCompare puts 0 here; the terminating NUL
     is compared too. */
  params[1].value.b = (uint32_t)TEE_MemCompare(a, b, sizeof a);
  return TEE_SUCCESS;
}

static TEE_Result own_uuid(uint32_t pt, TEE_Param params[4]) {
  TEE_UUID u;
  TEE_Result r;
  if (pt != TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE,
                            TEE_PARAM_TYPE_NONE))
    return TEE_ERROR_BAD_PARAMETERS;
  if (params[0].memref.size < sizeof u) return TEE_ERROR_SHORT_BUFFER;
  /* The property is read into a local first, so a failed lookup leaves the client's buffer
     untouched. */
  r = TEE_GetPropertyAsUUID(TEE_PROPSET_TEE_IMPLEMENTATION, "gpd.ta.appID", &u);
  if (r != TEE_SUCCESS) return r;
  /* The struct is copied as it lies in memory, so the client gets the numeric fields in native
     byte order, not as text. */
  memcpy(params[0].memref.buffer, &u, sizeof u);
  params[0].memref.size = sizeof u;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID, uint32_t paramTypes,
                                      TEE_Param params[4]) {
  (void)sessionContext;
  switch (commandID) {
    case GP_BASIC_CMD_HELLO:
      return hello(paramTypes, params);
    case GP_BASIC_CMD_SUM:
      return sum(paramTypes, params);
    case GP_BASIC_CMD_UUID:
      return own_uuid(paramTypes, params);
    /* An unknown command is refused without looking at its parameters. */
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}
