// test_drv_client: a TA that holds a session on the test driver and lets
// the driver work on its memory (commands in test_drv_client_cmds.h).
#include <cstring>

#include <drv_command.h>
#include <tee_ta_api.h>
#include <tee_uuid.h>

#include "test_driver_cmds.h"
#include "test_drv_client_cmds.h"

namespace {

using namespace test_drv_client;

constexpr std::uint32_t kNone = TEE_PARAM_TYPE_NONE;
constexpr std::uint32_t kValIn = TEE_PARAM_TYPE_VALUE_INPUT;
constexpr std::uint32_t kValOut = TEE_PARAM_TYPE_VALUE_OUTPUT;
constexpr std::uint32_t kMemIn = TEE_PARAM_TYPE_MEMREF_INPUT;
constexpr std::uint32_t kMemOut = TEE_PARAM_TYPE_MEMREF_OUTPUT;

TEE_TASessionHandle g_session = nullptr;

// Three pages of static memory; the fill buffer straddles the first page
// boundary.
alignas(4096) std::uint8_t g_pages[3 * 4096];
std::uint8_t *fill_buffer() {
  return g_pages + 4096 - 8;
}

struct Answer {
  TEE_Result result;
  std::uint32_t status;
};

// One driver command on the session: Drv_param and the status output.
Answer driver_command(std::uint32_t cmd, std::uint64_t arg, std::uint32_t size_or_cmd) {
  drv::Drv_param p{0, arg, size_or_cmd, 0};
  TEE_Param params[4] = {};
  params[0].memref = {&p, sizeof p};
  params[1].value = {0x5555, 0};
  std::uint32_t origin = 0;
  const TEE_Result r = TEE_InvokeTACommand(g_session, 0, cmd, drv::kDrvParamTypes, params, &origin);
  return {r, params[1].value.a};
}
Answer ioctl(std::uint32_t ioctl_cmd, const void *record) {
  return driver_command(drv::DRV_CMD_IOCTL, reinterpret_cast<std::uintptr_t>(record), ioctl_cmd);
}
void report(TEE_Param &p, const Answer &a) {
  p.value = {a.result, a.status};
}

TEE_Result open(TEE_Param p[4]) {
  if (g_session != nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_UUID named = zor_uuid;
  if (p[0].memref.size == sizeof named) std::memcpy(&named, p[0].memref.buffer, sizeof named);
  const TEE_UUID driver = *zor::uuid_from_hex(test_driver::kUuid);
  TEE_Param params[4] = {};
  params[0].memref = {&named, sizeof named};
  params[1].value = {0x5555, 0};
  std::uint32_t origin = 0;
  const TEE_Result r = TEE_OpenTASession(&driver, 0, drv::kDrvParamTypes, params, &g_session, &origin);
  p[3].value = {r, params[1].value.a};
  if (r != TEE_SUCCESS) {
    g_session = nullptr;
    p[2].value = {0, 0};
    return TEE_SUCCESS;
  }
  report(p[2], driver_command(drv::DRV_CMD_OPEN, kOpenArg, 0));
  return TEE_SUCCESS;
}

TEE_Result fill(TEE_Param p[4]) {
  std::memset(g_pages, 0, sizeof g_pages);
  const test_driver::Fill_request rq{reinterpret_cast<std::uintptr_t>(fill_buffer()), kFillSize, p[0].value.a,
                                     p[0].value.b};
  report(p[1], ioctl(test_driver::IOCTL_FILL_USER, &rq));
  std::uint32_t same = 0;
  for (std::uint32_t i = 0; i < kFillSize; ++i)
    same += fill_buffer()[i] == static_cast<std::uint8_t>(p[0].value.a);
  p[2].value = {same, kFillSize};
  return TEE_SUCCESS;
}

TEE_Result close(TEE_Param p[4]) {
  if (g_session == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  report(p[1], driver_command(drv::DRV_CMD_CLOSE, 0, 0));
  TEE_CloseTASession(g_session);
  g_session = nullptr;
  return TEE_SUCCESS;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  if (g_session != nullptr) TEE_CloseTASession(g_session);
  g_session = nullptr;
}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t, TEE_Param[4], void **) {
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t cmd, std::uint32_t types, TEE_Param p[4]) {
  auto want = [types](std::uint32_t t0, std::uint32_t t1, std::uint32_t t2, std::uint32_t t3) {
    return types == TEE_PARAM_TYPES(t0, t1, t2, t3);
  };
  if (cmd != CMD_OPEN && g_session == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  switch (cmd) {
    case CMD_OPEN:
      if (!want(kMemIn, kNone, kValOut, kValOut)) return TEE_ERROR_BAD_PARAMETERS;
      return open(p);
    case CMD_FILL:
      if (!want(kValIn, kValOut, kValOut, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      return fill(p);
    case CMD_QUERY_LAST: {
      if (!want(kNone, kValOut, kNone, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Query_reply r{7, 0};
      const Answer a = ioctl(test_driver::IOCTL_QUERY_LAST, &r);
      p[1].value = {a.result, r.mapped};
      return TEE_SUCCESS;
    }
    case CMD_CLOSE:
      if (!want(kNone, kValOut, kNone, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      return close(p);
    case CMD_FIND_DRIVER: {
      if (!want(kValIn, kValOut, kMemOut, kNone) || p[2].memref.size < 16) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Find_request rq{p[0].value.a, 1, {}};
      const Answer a = ioctl(test_driver::IOCTL_FIND_DRIVER, &rq);
      p[1].value = {a.result, static_cast<std::uint32_t>(rq.label)};
      std::memcpy(p[2].memref.buffer, rq.uuid, 16);
      p[2].memref.size = 16;
      return TEE_SUCCESS;
    }
    case CMD_PROBE_SERVICE: {
      if (!want(kMemIn, kValOut, kNone, kNone) || p[0].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Probe_request rq{};
      std::memcpy(rq.uuid, p[0].memref.buffer, 16);
      rq.label = 1;
      const Answer a = ioctl(test_driver::IOCTL_PROBE_TA_SERVICE, &rq);
      p[1].value = {a.result, static_cast<std::uint32_t>(rq.label)};
      return TEE_SUCCESS;
    }
    case CMD_IOMEM: {
      if (!want(kValIn, kValIn, kValOut, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Iomem_request rq{std::uint64_t{p[0].value.b} << 32 | p[0].value.a, p[1].value.a, 0};
      const Answer a = ioctl(test_driver::IOCTL_IOMEM, &rq);
      p[2].value = {a.result, rq.read};
      return TEE_SUCCESS;
    }
    case CMD_CONTIG: {
      if (!want(kValIn, kValOut, kValOut, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Contig_request rq{p[0].value.a, 0, p[0].value.b, 0};
      report(p[1], ioctl(test_driver::IOCTL_CONTIG, &rq));
      p[2].value = {static_cast<std::uint32_t>(rq.pa), static_cast<std::uint32_t>(rq.pa >> 32)};
      return TEE_SUCCESS;
    }
    case CMD_CONTIG_FREE:
      if (!want(kNone, kValOut, kNone, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      report(p[1], ioctl(test_driver::IOCTL_CONTIG_FREE, nullptr));
      return TEE_SUCCESS;
    case CMD_SESSION: {
      if (!want(kNone, kValOut, kValOut, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      test_driver::Session_reply r{0, 0};
      report(p[1], ioctl(test_driver::IOCTL_SESSION, &r));
      p[2].value = {r.session, r.is_current};
      return TEE_SUCCESS;
    }
    case CMD_IOCTL_UNKNOWN:
      if (!want(kNone, kValOut, kNone, kNone)) return TEE_ERROR_BAD_PARAMETERS;
      report(p[1], ioctl(0x7777, nullptr));
      return TEE_SUCCESS;
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

}  // extern "C"
