// The TEE Client API over a Tee_driver_core.
//
// Temporary memory references and registered (client) shared memory are
// copied through the pool for each call; memory from
// TEEC_AllocateSharedMemory lies in the pool and is passed in place.
#include "tee_client_api.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ree_driver/driver_core.h"
#include "ree_driver/teec_backend.h"
#include "ree_driver/teec_param_rules.h"
#include "teec_identity.h"
#include "teec_registry.h"

namespace ree_driver {
namespace {

// Shared by the context handle and by each session and memory object made from it. The driver
// reference therefore lasts until the last of them is gone, in whatever order they are closed.
struct Context_impl {
  std::shared_ptr<Tee_driver_core> driver;
};
using Context_ref = std::shared_ptr<Context_impl>;

// Pairs the number returned by a successful open with the context it was opened on; later invoke
// and close calls need both.
struct Session_impl {
  Context_ref context;
  uint32_t id = 0;
};

// An empty block marks registered memory, whose buffer belongs to the caller. to_params uses this
// to choose between copying and passing in place.
struct Shm_impl {
  Context_ref context;
  std::shared_ptr<const Pool_block> block;  // set for allocated memory
};

Context_ref *context_of(TEEC_Context *c) {
  return c == nullptr ? nullptr : static_cast<Context_ref *>(c->imp);
}
Session_impl *session_of(TEEC_Session *s) {
  return s == nullptr ? nullptr : static_cast<Session_impl *>(s->imp);
}
Shm_impl *shm_of(const TEEC_SharedMemory *m) {
  return m == nullptr ? nullptr : static_cast<Shm_impl *>(m->imp);
}

// Sets the origin and passes the result through, so an error exit fits in one return statement.
// Callers may pass a null origin when they don't want it.
TEEC_Result fail(uint32_t *origin, uint32_t result, uint32_t where = TEEC_ORIGIN_API) {
  if (origin != nullptr) *origin = where;
  return result;
}

using Params = std::array<Tee_param, TEEC_CONFIG_PAYLOAD_REF_COUNT>;

// The operation's parameters as the driver takes them; false when one
// cannot be expressed. Allocated blocks are passed in place in the pool.
bool to_params(const TEEC_Operation *op, const Context_impl *ctx, Params &out) {
  out = {};
  Teec_params_in<Param_type> in;
  auto ours = [ctx](const TEEC_SharedMemory &block) {
    const Shm_impl *shm = shm_of(&block);
    return shm != nullptr && shm->context.get() == ctx;
  };
  if (!teec_read_params<Param_type>(op, ours, in)) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    const Teec_param_in<Param_type> &p = in[i];
    Tee_param &t = out[i];
    t.type = p.dir;
    t.a = p.a;
    t.b = p.b;
    t.size = p.size;
    const Shm_impl *shm = shm_of(p.block);
    if (shm != nullptr && shm->block) {
      t.shm = shm->block;
      t.shm_offset = p.offset;
    } else {
      t.buffer = p.buffer;
    }
  }
  return true;
}

// Inputs are filtered out here, so the write-back is limited to parameters with an output
// direction.
void from_params(const Params &in, TEEC_Operation *op) {
  teec_write_back(in.data(), op, [](const Tee_param &p) { return is_output(p.type); });
}

// Trims trailing TEEC_NONE parameters so the record carries only what is used.
std::span<Tee_param> used(Params &p) {
  size_t n = p.size();
  while (n > 0 && p[n - 1].type == Param_type::none)
    --n;
  return {p.data(), n};
}

// A driver failure leaves the operation's parameters alone and is translated into a result and
// origin. Once there is an answer, the outputs are written back even if its result code is an
// error, so that updated sizes still reach the caller. params must be the array the driver call
// worked on.
TEEC_Result finish(const Result<Tee_outcome> &r, const Params &params, TEEC_Operation *op, uint32_t *origin) {
  if (!r) {
    const Teec_error e = teec_error_of(r.status());
    return fail(origin, e.result, e.origin);
  }
  from_params(params, op);
  if (origin != nullptr) *origin = r->origin;
  return r->ret;
}

}  // namespace
}  // namespace ree_driver

using namespace ree_driver;

extern "C" {

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context) {
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // Cleared before anything can fail, so finalizing a context that did not initialize does
  // nothing.
  context->imp = nullptr;
  // A null name is looked up as the empty string.
  auto driver = Teec_registry::instance().find(name == nullptr ? std::string() : std::string(name));
  if (!driver) return TEEC_ERROR_ITEM_NOT_FOUND;
  if (!driver->running()) return TEEC_ERROR_BAD_STATE;
  // The handle owns a heap-allocated shared reference, not the context itself; finalizing drops
  // that one reference.
  context->imp = new Context_ref(std::make_shared<Context_impl>(Context_impl{std::move(driver)}));
  return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context *context) {
  Context_ref *c = context_of(context);
  if (c == nullptr) return;
  delete c;  // sessions and shared memory still open keep the driver alive
  context->imp = nullptr;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Context_ref *c = context_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = nullptr;
  if (!teec_valid_block_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  if (sharedMem->buffer == nullptr && sharedMem->size != 0) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = new Shm_impl{*c, nullptr};
  return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Context_ref *c = context_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = nullptr;
  if (!teec_valid_block_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  auto block = (*c)->driver->pool().alloc(sharedMem->size);
  if (!block) return TEEC_ERROR_OUT_OF_MEMORY;
  auto shared = std::make_shared<const Pool_block>(std::move(block.value()));
  sharedMem->buffer = shared->data();
  sharedMem->imp = new Shm_impl{*c, std::move(shared)};
  return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMem) {
  Shm_impl *m = shm_of(sharedMem);
  if (m == nullptr) return;
  // An allocated buffer is about to lose this reference, so its pointer and size are cleared.
  // Registered memory keeps both, as they describe the caller's own buffer.
  if (m->block) {
    sharedMem->buffer = nullptr;
    sharedMem->size = 0;
  }
  delete m;  // a request still in the secure side keeps an allocated block alive
  sharedMem->imp = nullptr;
}

TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                             uint32_t connectionMethod, const void *connectionData, TEEC_Operation *operation,
                             uint32_t *returnOrigin) {
  Context_ref *c = context_of(context);
  if (c == nullptr || session == nullptr || destination == nullptr)
    return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  // From here on a failed open leaves a null session, which invoke rejects and close ignores.
  session->imp = nullptr;
  const auto login = teec_login(connectionMethod, connectionData);
  if (!login) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  Params params;
  if (!to_params(operation, c->get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  // Set after the parameters were accepted and before the call that may block.
  if (operation != nullptr) operation->started = 1;

  const Tee_uuid ta = make_uuid(destination->timeLow, destination->timeMid, destination->timeHiAndVersion,
                                destination->clockSeqAndNode);
  const auto r = (*c)->driver->open_session(ta, *login, used(params));
  const TEEC_Result res = finish(r, params, operation, returnOrigin);
  // Needs both a completed exchange and a success code from the other side; otherwise there is no
  // session to keep.
  if (r && r->ret == TEEC_SUCCESS) session->imp = new Session_impl{*c, r->session};
  return res;
}

// The local session is freed whatever the driver reports, so the handle cannot be used again. It
// is deleted after the call because it holds the context reference that keeps the driver alive.
void TEEC_CloseSession(TEEC_Session *session) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return;
  (void)s->context->driver->close_session(s->id);  // nothing to tell the caller
  delete s;
  session->imp = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  Params params;
  // Checked against the session's own context, so memory made on another context is refused even
  // if both use the same driver.
  if (!to_params(operation, s->context.get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  if (operation != nullptr) operation->started = 1;
  const auto r = s->context->driver->invoke(s->id, commandID, used(params));
  return finish(r, params, operation, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation *operation) {
  (void)operation;
}

}  // extern "C"
