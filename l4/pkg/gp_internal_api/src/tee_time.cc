// Time functions: system, REE and TA persistent time, and waiting.
#include <tee_internal_api.h>
#include <utee_syscalls.h>

#include "gp_internal.h"

namespace {

// Nothing is converted here: the system call writes straight into the caller's TEE_Time, so both
// structs must keep the same field order and widths.
utee_time *as_utee(TEE_Time *t) {
  return reinterpret_cast<utee_time *>(t);
}

}  // namespace

extern "C" {

void TEE_GetSystemTime(TEE_Time *time) {
  const TEE_Result r = utee_get_time(UTEE_TIME_SYSTEM, as_utee(time));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_GetTAPersistentTime(TEE_Time *time) {
  const TEE_Result r = utee_get_time(UTEE_TIME_TA_PERSISTENT, as_utee(time));
  // On overflow the fields stay as the call left them, while other errors zero them, so the caller
  // does not read stale values. A null time skips only the zeroing.
  if (r != TEE_SUCCESS && r != TEE_ERROR_OVERFLOW && time != nullptr) {
    time->seconds = 0;
    time->millis = 0;
  }
  return gp::pass_or_panic(r, TEE_ERROR_TIME_NOT_SET, TEE_ERROR_TIME_NEEDS_RESET, TEE_ERROR_OVERFLOW,
                           TEE_ERROR_OUT_OF_MEMORY);
}

TEE_Result TEE_SetTAPersistentTime(const TEE_Time *time) {
  const TEE_Result r = utee_set_ta_time(reinterpret_cast<const utee_time *>(time));
  return gp::pass_or_panic(r, TEE_ERROR_OUT_OF_MEMORY, TEE_ERROR_STORAGE_NO_SPACE);
}

void TEE_GetREETime(TEE_Time *time) {
  const TEE_Result r = utee_get_time(UTEE_TIME_REE, as_utee(time));
  if (r != TEE_SUCCESS) TEE_Panic(r);
}

TEE_Result TEE_Wait(uint32_t timeout) {
  // TEE_ERROR_CANCEL is the one error listed here as a result the caller may receive.
  return gp::pass_or_panic(utee_wait(timeout), TEE_ERROR_CANCEL);
}

}  // extern "C"
