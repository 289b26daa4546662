// TEE_Panic: the TA ends through the platform.
#include <tee_internal_api.h>
#include <utee_syscalls.h>

extern "C" void TEE_Panic(TEE_Result panicCode) {
  utee_panic(panicCode);
}
