// A TA image for the runtime's own tests: it reports when its entry
// points run and what its UUID was before main.
#include <qv_pf_log.h>
#include <tee_ta_api.h>
#include <tee_uuid.h>

namespace {

TEE_UUID g_uuid_at_load;

// Default priority: runs after the library's own initialiser, before main.
[[gnu::constructor]] void snapshot_uuid() {
  g_uuid_at_load = zor_uuid;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "probe: create, uuid at load %s\n", zor::uuid_hex(g_uuid_at_load).data());
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "probe: destroy\n");
}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t, std::uint32_t, TEE_Param[4]) {
  return TEE_SUCCESS;
}

}  // extern "C"
