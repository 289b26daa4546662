// test_zor: the trusted application the loader and runtime tests talk to
// (commands in test_zor_cmds.h). Built several times: with TEST_ZOR_NOQUIT
// its destroy entry point never returns, so QUIT cannot end it.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <qv_pf_log.h>
#include <tee_ta_api.h>

#include "test_zor_cmds.h"

namespace {

using namespace test_zor;

// Sessions open now. A refused open is not counted, because it returns before the increment.
unsigned g_sessions = 0;
// Raised before the command is looked at, so unknown commands count and so does the CMD_COUNTERS
// call that reads it.
unsigned g_invokes = 0;
// Starts at 1 so that the first session's context is not a null pointer.
unsigned g_next_session = 1;

// Static storage, so bytes stored by one CMD_PAGES call can be read back by a later one.
alignas(0x1000) std::uint8_t g_rw_pages[kPagesSize];
alignas(0x1000) const std::uint8_t g_ro_page[0x1000] = {
#define P4(i) kPattern(i), kPattern(i + 1), kPattern(i + 2), kPattern(i + 3)
    P4(0), P4(4), P4(8), P4(12)};  // the rest stays 0: enough to recognise the page
#undef P4

constexpr std::uint32_t types(std::uint32_t t0, std::uint32_t t1 = 0, std::uint32_t t2 = 0,
                              std::uint32_t t3 = 0) {
  return TEE_PARAM_TYPES(t0, t1, t2, t3);
}

// A value holds two 32-bit halves, so the low one goes into a and the high one into b:
// 0x123456789000 becomes a = 0x56789000 and b = 0x1234.
void put_address(TEE_Param &p, const void *a) {
  auto const v = reinterpret_cast<std::uint64_t>(a);
  p.value.a = std::uint32_t(v);
  p.value.b = std::uint32_t(v >> 32);
}

// If the output is too small nothing is copied, and its size tells the caller what is needed: 10
// bytes in and room for 4 gives size 10 with TEE_ERROR_SHORT_BUFFER.
TEE_Result memref_echo(std::uint32_t pt, TEE_Param params[4]) {
  if (pt != types(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT)) return TEE_ERROR_BAD_PARAMETERS;
  std::uint32_t const n = params[0].memref.size;
  if (params[1].memref.size < n) {
    params[1].memref.size = n;
    return TEE_ERROR_SHORT_BUFFER;
  }
  // An empty reference may have a null buffer, which memcpy must not be given even for 0 bytes.
  if (n) std::memcpy(params[1].memref.buffer, params[0].memref.buffer, n);
  params[1].memref.size = n;
  return TEE_SUCCESS;
}

TEE_Result write_n(std::uint32_t pt, TEE_Param params[4]) {
  if (pt != types(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT)) return TEE_ERROR_BAD_PARAMETERS;
  std::uint32_t const n = params[0].value.a;
  auto *const out = static_cast<std::uint8_t *>(params[1].memref.buffer);
  std::uint32_t const fit = std::min(n, params[1].memref.size);
  for (std::uint32_t i = 0; i < fit; ++i)
    out[i] = kPattern(i);
  params[1].memref.size = n;
  return TEE_SUCCESS;
}

// Parameter 2 is optional and its direction picks the copy: an input fills g_rw_pages, an output
// reads them. The two addresses are returned in either case.
TEE_Result pages(std::uint32_t pt, TEE_Param params[4]) {
  std::uint32_t const t2 = TEE_PARAM_TYPE_GET(pt, 2);
  if (TEE_PARAM_TYPE_GET(pt, 0) != TEE_PARAM_TYPE_VALUE_OUTPUT ||
      TEE_PARAM_TYPE_GET(pt, 1) != TEE_PARAM_TYPE_VALUE_OUTPUT || TEE_PARAM_TYPE_GET(pt, 3) != 0 ||
      (t2 != 0 && t2 != TEE_PARAM_TYPE_MEMREF_INPUT && t2 != TEE_PARAM_TYPE_MEMREF_OUTPUT))
    return TEE_ERROR_BAD_PARAMETERS;
  if (t2 != 0) {
    // The copy is cut to the size of the array, and the size written back tells the caller how
    // much was really moved.
    std::size_t const n = std::min<std::size_t>(params[2].memref.size, sizeof g_rw_pages);
    if (t2 == TEE_PARAM_TYPE_MEMREF_INPUT)
      std::memcpy(g_rw_pages, params[2].memref.buffer, n);
    else
      std::memcpy(params[2].memref.buffer, g_rw_pages, n);
    params[2].memref.size = std::uint32_t(n);
  }
  put_address(params[0], g_rw_pages);
  put_address(params[1], g_ro_page);
  return TEE_SUCCESS;
}

// A real fault, also in a sanitizer build (which would stop at the null
// store itself).
// The address is read at run time, so the compiler cannot see the null
// store and drop it as undefined.
volatile std::uintptr_t g_nowhere = 0;
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crash() {
  *reinterpret_cast<volatile std::uint8_t *>(g_nowhere) = 1;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  qv_pf_log_msg(QV_LOG_PROGRESS, "%s\n", kDestroyLine);
#ifdef TEST_ZOR_NOQUIT
  for (;;)
    pause();
#endif
}

TEE_Result TA_OpenSessionEntryPoint(std::uint32_t pt, TEE_Param params[4], void **ctx) {
  if (TEE_PARAM_TYPE_GET(pt, 0) == TEE_PARAM_TYPE_VALUE_INPUT && params[0].value.a == kRefuseOpen)
    return kOpenRefused;
  if (TEE_PARAM_TYPE_GET(pt, 0) == TEE_PARAM_TYPE_MEMREF_OUTPUT &&
      params[0].memref.size >= sizeof(zor::Tee_secure_info)) {
    zor::Tee_secure_info info;
    if (TEE_GetCallerInfo(&info) == TEE_SUCCESS) std::memcpy(params[0].memref.buffer, &info, sizeof info);
    params[0].memref.size = sizeof info;
  }
  ++g_sessions;
  *ctx = reinterpret_cast<void *>(std::uintptr_t(g_next_session++));
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {
  // The check keeps the unsigned counter from wrapping round to its maximum.
  if (g_sessions) --g_sessions;
}

TEE_Result TA_InvokeCommandEntryPoint(void *, std::uint32_t cmd, std::uint32_t pt, TEE_Param params[4]) {
  ++g_invokes;
  switch (cmd) {
    case CMD_NULL:
      return TEE_SUCCESS;
    case CMD_VALUE_ADD: {
      if (pt != types(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_VALUE_OUTPUT))
        return TEE_ERROR_BAD_PARAMETERS;
      std::uint32_t const a = params[0].value.a, b = params[0].value.b;
      params[1].value.a = a + b;
      params[1].value.b = a * b;
      return TEE_SUCCESS;
    }
    case CMD_MEMREF_ECHO:
      return memref_echo(pt, params);
    case CMD_MEMREF_REVERSE: {
      if (pt != types(TEE_PARAM_TYPE_MEMREF_INOUT)) return TEE_ERROR_BAD_PARAMETERS;
      auto *const p = static_cast<std::uint8_t *>(params[0].memref.buffer);
      std::reverse(p, p + params[0].memref.size);
      return TEE_SUCCESS;
    }
    case CMD_WRITE_N:
      return write_n(pt, params);
    case CMD_CRASH:
      crash();
      return TEE_ERROR_GENERIC;
    case CMD_CALLER_INFO: {
      if (pt != types(TEE_PARAM_TYPE_MEMREF_OUTPUT)) return TEE_ERROR_BAD_PARAMETERS;
      if (params[0].memref.size < sizeof(zor::Tee_secure_info)) {
        params[0].memref.size = sizeof(zor::Tee_secure_info);
        return TEE_ERROR_SHORT_BUFFER;
      }
      zor::Tee_secure_info info;
      TEE_Result const r = TEE_GetCallerInfo(&info);
      if (r != TEE_SUCCESS) return r;
      std::memcpy(params[0].memref.buffer, &info, sizeof info);
      params[0].memref.size = sizeof info;
      return TEE_SUCCESS;
    }
    case CMD_COUNTERS:
      if (pt != types(TEE_PARAM_TYPE_VALUE_OUTPUT)) return TEE_ERROR_BAD_PARAMETERS;
      params[0].value.a = g_sessions;
      params[0].value.b = g_invokes;
      return TEE_SUCCESS;
    case CMD_PARAM_TYPES:
      if (TEE_PARAM_TYPE_GET(pt, 0) != TEE_PARAM_TYPE_VALUE_OUTPUT) return TEE_ERROR_BAD_PARAMETERS;
      params[0].value.a = pt;
      return TEE_SUCCESS;
    case CMD_PAGES:
      return pages(pt, params);
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

}  // extern "C"
