// Fuzz target: the loader's checks of an OP-TEE message record in a hostile
// shared-memory pool. The input is the pool (its first 4 bytes choose where
// the record lies in it, the next 4 what the normal world rewrites while
// the session layer runs); the session layer is a stand-in that checks what
// it is given and writes outputs the way a TA does.
#include <client_request.h>
#include <optee_msg.h>
#include <qv_pf_log.h>
#include <session.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The loader's session layer, which this target does not link.
namespace ZorMgmt {
Context *normal_world_context = nullptr;
TEE_Result TEE_OpenSession(std::uint32_t, const TEE_UUID *, std::uint32_t, TEE_Param[4], std::uint32_t *,
                           std::uint32_t *) {
  std::abort();
}
TEE_Result InvokeCommand(std::uint32_t, std::uint32_t, std::uint32_t, TEE_Param[4], std::uint32_t *) {
  std::abort();
}
void TEE_CloseSession(std::uint32_t) {
  std::abort();
}
}  // namespace ZorMgmt

namespace {

using namespace ZorLoader;

constexpr std::uint64_t kPoolPa = 0x8000'0000;

struct Run {
  std::uint8_t *pool = nullptr;
  std::size_t pool_size = 0;
  std::uint32_t rewrite = 0;  // what the normal world writes over the record meanwhile
  std::uint64_t record = 0;   // the record's offset in the pool
};
Run g_run;

// Every memory reference lies inside the pool and names bytes of it; the TA
// writes all of them (the sanitizer sees any byte beyond the pool) and
// reports a size of its own choice.
void use(std::uint32_t types, TEE_Param params[4]) {
  for (unsigned i = 0; i < 4; ++i) {
    const std::uint32_t t = TEE_PARAM_TYPE_GET(types, i);
    if (t < TEE_PARAM_TYPE_MEMREF_INPUT || t > TEE_PARAM_TYPE_MEMREF_INOUT) continue;
    auto *p = static_cast<std::uint8_t *>(params[i].memref.buffer);
    const std::size_t n = params[i].memref.size;
    if (n != 0 && (p < g_run.pool || p + n > g_run.pool + g_run.pool_size)) std::abort();
    if (n != 0) std::memset(p, 0xa5, n);
    params[i].memref.size = n + (g_run.rewrite & 0xff);
  }
  // The normal world changes the header and the parameters while the TA
  // runs: the loader must not read them again.
  const std::uint64_t end = std::min<std::uint64_t>(g_run.pool_size, g_run.record + 256);
  for (std::uint64_t o = g_run.record; o < end; ++o)
    g_run.pool[o] ^= static_cast<std::uint8_t>(g_run.rewrite >> 8);
}

TEE_Result fake_open(std::uint32_t, const TEE_UUID *uuid, std::uint32_t types, TEE_Param params[4],
                     std::uint32_t *session, std::uint32_t *origin) {
  if (uuid == nullptr || session == nullptr || origin == nullptr) std::abort();
  use(types, params);
  *session = 7;
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return (g_run.rewrite >> 16) & 1 ? TEE_ERROR_SHORT_BUFFER : TEE_SUCCESS;
}

TEE_Result fake_invoke(std::uint32_t, std::uint32_t, std::uint32_t types, TEE_Param params[4],
                       std::uint32_t *origin) {
  if (origin == nullptr) std::abort();
  use(types, params);
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return TEE_SUCCESS;
}

void fake_close(std::uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  (void)qv_pf_log_set_level(QV_LOG_ERROR + 1);  // refusals are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 8) return 0;
  std::uint32_t where = 0;
  std::memcpy(&where, data, 4);
  std::memcpy(&g_run.rewrite, data + 4, 4);
  // The pool exactly as large as the rest of the input, in its own
  // allocation, 8-byte aligned as the pool's mapping is.
  std::vector<std::uint8_t> pool(data + 8, data + size);
  if (pool.empty()) return 0;
  g_run.pool = pool.data();
  g_run.pool_size = pool.size();
  g_run.record = where % (pool.size() + 64);                          // now and then past the end
  if ((where & 0x8000'0000) == 0) g_run.record &= ~std::uint64_t{7};  // mostly aligned

  const Shm_pool_view view{kPoolPa, static_cast<std::uint32_t>(pool.size()),
                           reinterpret_cast<std::uint64_t>(pool.data())};
  const Session_ops ops{&fake_open, &fake_invoke, &fake_close, 1};
  handle_client_request(kPoolPa + g_run.record, view, ops);
  // A physical address outside the pool, and one that wraps.
  handle_client_request(kPoolPa - 8 + (where & 7), view, ops);
  handle_client_request(~std::uint64_t{0} - (where & 0xff), view, ops);
  return 0;
}
