// What a TA image and the TA runtime library (libqVzor) offer each other.
//
// The image supplies the five entry points below (a secure driver gets
// them from the driver framework) and `_ta_cfg`; the library supplies
// `main`, the TA's own UUID, the caller record of the running invoke and
// the TA-to-TA client functions.
//
// Every entry point runs on the TA's main thread, one request at a time.
#pragma once

#include <cstdint>

#include <ta_config.h>
#include <tee_ta_types.h>
#include <tee_uuid.h>
#include <zor_control.h>

extern "C" {

// ---- supplied by the TA image ----------------------------------------------

// Runs once before the control gate is served; the result is not used.
TEE_Result TA_CreateEntryPoint(void);
// Runs once when the loader stops the TA (also after a crash).
void TA_DestroyEntryPoint(void);
// *sessionContext is an opaque value handed back to invoke and close.
TEE_Result TA_OpenSessionEntryPoint(std::uint32_t paramTypes, TEE_Param params[4], void **sessionContext);
void TA_CloseSessionEntryPoint(void *sessionContext);
TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, std::uint32_t commandID, std::uint32_t paramTypes,
                                      TEE_Param params[4]);

// The image's configuration record (defined by tee_add_ta_image).
extern const zor::Ta_config *const _ta_cfg;

// ---- supplied by the library ------------------------------------------------

// The TA's own UUID, copied from `_ta_cfg` before `main` runs.
extern TEE_UUID zor_uuid;
// Who made the invoke in progress (or the last one): caller kind 0 for the
// normal world through the loader, 1 for another TA, and that TA's UUID as
// it stated it. All zero until the first invoke.
extern zor::Tee_secure_info tee_secure_info;

// Copies tee_secure_info into *info; TEE_ERROR_BAD_PARAMETERS for null.
TEE_Result TEE_GetCallerInfo(zor::Tee_secure_info *info);

// TA-to-TA sessions. The time-outs are not used.
TEE_Result TEE_OpenTASession(const TEE_UUID *destination, std::uint32_t cancellationRequestTimeout,
                             std::uint32_t paramTypes, TEE_Param params[4], TEE_TASessionHandle *session,
                             std::uint32_t *returnOrigin);
TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, std::uint32_t cancellationRequestTimeout,
                               std::uint32_t commandID, std::uint32_t paramTypes, TEE_Param params[4],
                               std::uint32_t *returnOrigin);
void TEE_CloseTASession(TEE_TASessionHandle session);

}  // extern "C"
