// The driver's TA entry points and the driver command protocol
// (drv_command.h).
//
// Every entry point runs on the main thread, one request at a time; the
// DCI state and the current session are written only here.
#include <cstring>

#include <dolk_drv.h>
#include <drv_command.h>
#include <tee_ta_api.h>

#include "dci_buffer.h"
#include "driver_session.h"
#include "log.h"

namespace {

using namespace drv;

constexpr char kSrc[] = "entry";

struct Result {
  TEE_Result result;
  std::uint32_t status;
};

void set_status(TEE_Param params[4], std::uint32_t status) {
  params[1].value.a = status;
}

// A callback's result: 0 stays 0; a failure is TEE_ERROR_GENERIC with its
// value; a missing callback TEE_ERROR_NOT_IMPLEMENTED.
template <class Call>
Result run_callback(bool present, const char *name, Call call) {
  if (!present) {
    DRV_ERR(kSrc, "%s callback function not found\n", name);
    return {kTeeErrorNotImplemented, kStatusRefused};
  }
  if (const int r = call(); r != 0) {
    DRV_ERR(kSrc, "%s failed, ret %d\n", name, r);
    return {TEE_ERROR_GENERIC, static_cast<std::uint32_t>(r)};
  }
  return {TEE_SUCCESS, 0};
}

// A TA's session commands come from the TA that opened the session: the
// caller the runtime saw for this invoke must be that TA.
bool caller_owns(const Driver_session *s) {
  return tee_secure_info.caller_kind == zor::kCallerTa && zor::uuid_equal(tee_secure_info.uuid, s->client);
}

Result run_command(Driver_session *s, std::uint32_t cmd, const Drv_param &p) {
  dolk_drv_module_t &m = dolk_drv_module;
  const std::uint32_t session = session_number(s);
  switch (cmd) {
    case DRV_CMD_GET_DRIVER_ID:
      return {TEE_SUCCESS, _ta_cfg != nullptr ? _ta_cfg->ta_id : 0};
    case DRV_CMD_REGISTER_DCI: {
      const Dci_result r = register_dci(p.addr_or_arg, p.size_or_cmd);
      return {r.result, r.status};
    }
    case DRV_CMD_FREE_DCI: {
      const Dci_result r = free_dci(p.addr_or_arg);
      return {r.result, r.status};
    }
    case DRV_CMD_REE_NOTICE:
      return run_callback(m.ree_command != nullptr, "ree_command",
                          [&] { return m.ree_command(p.size_or_cmd, get_dci_buf()); });
    case DRV_CMD_OPEN:
    case DRV_CMD_IOCTL:
    case DRV_CMD_CLOSE:
      break;
    default:
      DRV_ERR(kSrc, "command ID (%d) not support\n", static_cast<int>(cmd));
      return {TEE_ERROR_NOT_SUPPORTED, kStatusRefused};
  }
  if (s != nullptr && !caller_owns(s)) {
    DRV_ERR(kSrc, "command ID (%d) refused: the caller is not the session's client\n", static_cast<int>(cmd));
    return {TEE_ERROR_BAD_PARAMETERS, kStatusRefused};
  }
  switch (cmd) {
    case DRV_CMD_OPEN:
      set_current(s);
      return run_callback(m.open_session != nullptr, "open_session",
                          [&] { return m.open_session(session, p.addr_or_arg); });
    case DRV_CMD_IOCTL:
      set_current(s);
      return run_callback(m.invoke_command != nullptr, "invoke_command",
                          [&] { return m.invoke_command(session, p.size_or_cmd, p.addr_or_arg); });
    default:
      return run_callback(m.close_session != nullptr, "close_session",
                          [&] { return m.close_session(session); });
  }
}

}  // namespace

extern "C" {

void *get_dci_buf(void) {
  return dci_address();
}

Driver_session *get_current_driver_session(void) {
  return current();
}

TEE_Result TA_CreateEntryPoint(void) {
  dolk_drv_module_t &m = dolk_drv_module;
  DRV_DETAIL("Init Driver: driver_id 0x%x driver_name '%.32s'\n", m.driver_id, m.name);
  if (m.init == nullptr) {
    DRV_ERR(kSrc, "driver init callback function not found\n");
    return kTeeErrorNotImplemented;
  }
  if (const int r = m.init(&m); r != 0) {
    DRV_ERR(kSrc, "driver init failed, ret %d\n", r);
    return TEE_ERROR_GENERIC;
  }
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t paramTypes, TEE_Param params[4], void **sessionContext) {
  if (paramTypes != kDrvParamTypes) {
    DRV_ERR(kSrc, "bad parameter type: 0x%x\n", paramTypes);
    set_status(params, kStatusRefused);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (params[0].memref.size != kOpenParamSize || params[0].memref.buffer == nullptr) {
    DRV_ERR(kSrc, "bad parameter size: %d\n", static_cast<int>(params[0].memref.size));
    set_status(params, kStatusRefused);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  TEE_UUID client;
  std::memcpy(&client, params[0].memref.buffer, sizeof client);  // read once
  Open_error why = Open_error::none;
  Driver_session *s = open_session(client, &why);
  if (s == nullptr) {
    DRV_ERR(kSrc, "failed to allocate driver session\n");
    set_status(params, kStatusRefused);
    return why == Open_error::no_slots ? TEE_ERROR_OUT_OF_MEMORY : 1;
  }
  *sessionContext = s;
  set_status(params, 0);
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *sessionContext) {
  auto *s = static_cast<Driver_session *>(sessionContext);
  if (s == nullptr || !is_live(s)) return;
  close_session(s);
}

TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, std::uint32_t commandID, std::uint32_t paramTypes,
                                      TEE_Param params[4]) {
  DRV_DETAIL("commandID %d\n", static_cast<int>(commandID));
  if (paramTypes != kDrvParamTypes) {
    DRV_ERR(kSrc, "bad parameter type: 0x%x\n", paramTypes);
    set_status(params, kStatusRefused);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (params[0].memref.size != sizeof(Drv_param) || params[0].memref.buffer == nullptr) {
    DRV_ERR(kSrc, "wrong data size: %d\n", static_cast<int>(params[0].memref.size));
    set_status(params, kStatusRefused);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  Drv_param p;
  std::memcpy(&p, params[0].memref.buffer, sizeof p);  // read once: the buffer is shared
  auto *s = static_cast<Driver_session *>(sessionContext);
  if (s != nullptr && !is_live(s)) {
    DRV_ERR(kSrc, "unknown session context\n");
    set_status(params, kStatusRefused);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  const Result r = run_command(s, commandID, p);
  set_status(params, r.status);
  return r.result;
}

}  // extern "C"
