// The TEE Client API for programs outside the machine process, over the
// machine's TEE socket.
//
// A context is one connection: TEEC_InitializeContext's name is the
// socket's path (NULL: $TEE_SOCKET, else "tee.sock"). Shared memory lives
// in this process (allocated blocks too); its bytes travel with each
// request like those of temporary references, so the secure side sees the
// same temporary memory references either way. The machine derives the
// login identity from the connection's peer credentials, not from us.
#include "tee_client_api.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ree_driver/teec_param_rules.h"
#include "tee_socket/client.h"

namespace tee_socket {
namespace {

using Client_ref = std::shared_ptr<Client>;

struct Session_impl {
  Client_ref client;
  uint32_t id = 0;
};

struct Shm_impl {
  Client_ref client;       // the context it was made in
  bool allocated = false;  // the buffer is ours to free
};

using Params = std::array<Call_param, kParams>;

Client_ref *client_of(TEEC_Context *c) {
  return c == nullptr ? nullptr : static_cast<Client_ref *>(c->imp);
}
Session_impl *session_of(TEEC_Session *s) {
  return s == nullptr ? nullptr : static_cast<Session_impl *>(s->imp);
}
Shm_impl *shm_of(const TEEC_SharedMemory *m) {
  return m == nullptr ? nullptr : static_cast<Shm_impl *>(m->imp);
}

TEEC_Result fail(uint32_t *origin, TEEC_Result result, uint32_t where = TEEC_ORIGIN_API) {
  if (origin != nullptr) *origin = where;
  return result;
}

bool valid_flags(uint32_t flags) {
  return flags != 0 && (flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) == 0;
}

// The operation's parameters for the socket; false when one cannot be expressed.
bool to_params(const TEEC_Operation *op, const Client *client, Params &out) {
  out = {};
  if (op == nullptr) return true;
  for (unsigned i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
    const uint32_t type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
    const TEEC_Parameter &p = op->params[i];
    Call_param &c = out[i];
    switch (type) {
      case TEEC_NONE:
        break;
      case TEEC_VALUE_INPUT:
      case TEEC_VALUE_OUTPUT:
      case TEEC_VALUE_INOUT:
        c.kind = *ree_driver::teec_direction<Param_kind>(type);
        c.a = p.value.a;
        c.b = p.value.b;
        break;
      case TEEC_MEMREF_TEMP_INPUT:
      case TEEC_MEMREF_TEMP_OUTPUT:
      case TEEC_MEMREF_TEMP_INOUT:
        c.kind = *ree_driver::teec_direction<Param_kind>(type);
        c.buffer = static_cast<uint8_t *>(p.tmpref.buffer);
        c.size = p.tmpref.buffer == nullptr ? 0 : p.tmpref.size;
        break;
      case TEEC_MEMREF_WHOLE:
      case TEEC_MEMREF_PARTIAL_INPUT:
      case TEEC_MEMREF_PARTIAL_OUTPUT:
      case TEEC_MEMREF_PARTIAL_INOUT: {
        const TEEC_SharedMemory *parent = p.memref.parent;
        const Shm_impl *shm = shm_of(parent);
        if (shm == nullptr || shm->client.get() != client) return false;
        const auto kind = ree_driver::teec_direction<Param_kind>(type, parent->flags);
        size_t offset = 0, size = 0;
        if (!kind || !ree_driver::teec_registered_range(type, *parent, p.memref, &offset, &size))
          return false;
        c.kind = *kind;
        c.buffer = parent->buffer == nullptr ? nullptr : static_cast<uint8_t *>(parent->buffer) + offset;
        c.size = c.buffer == nullptr ? 0 : size;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

void from_params(const Params &in, TEEC_Operation *op) {
  ree_driver::teec_write_back(in.data(), op, [](const Call_param &p) { return carries_output(p.kind); });
}

TEEC_Result finish(const Outcome &o, const Params &params, TEEC_Operation *op, uint32_t *origin) {
  if (o.origin != TEEC_ORIGIN_API || o.result == TEEC_SUCCESS) from_params(params, op);
  if (origin != nullptr) *origin = o.origin;
  return o.result;
}

}  // namespace
}  // namespace tee_socket

using namespace tee_socket;

extern "C" {

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context) {
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  context->imp = nullptr;
  int err = 0;
  auto client = Client::connect(socket_path(name), Client::Options{}, nullptr, &err);
  if (!client) return err == ENOENT ? TEEC_ERROR_ITEM_NOT_FOUND : TEEC_ERROR_COMMUNICATION;
  context->imp = new Client_ref(std::move(client));
  return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context *context) {
  Client_ref *c = client_of(context);
  if (c == nullptr) return;
  delete c;  // open sessions keep the connection
  context->imp = nullptr;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Client_ref *c = client_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = nullptr;
  if (!valid_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  if (sharedMem->buffer == nullptr && sharedMem->size != 0) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = new Shm_impl{*c, false};
  return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Client_ref *c = client_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = nullptr;
  if (!valid_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  if (sharedMem->size > kMaxRequestData) return TEEC_ERROR_OUT_OF_MEMORY;  // could never be sent
  void *buffer = std::calloc(sharedMem->size == 0 ? 1 : sharedMem->size, 1);
  if (buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
  sharedMem->buffer = buffer;
  sharedMem->imp = new Shm_impl{*c, true};
  return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMem) {
  Shm_impl *m = shm_of(sharedMem);
  if (m == nullptr) return;
  if (m->allocated) {
    std::free(sharedMem->buffer);
    sharedMem->buffer = nullptr;
    sharedMem->size = 0;
  }
  delete m;
  sharedMem->imp = nullptr;
}

TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                             uint32_t connectionMethod, const void *connectionData, TEEC_Operation *operation,
                             uint32_t *returnOrigin) {
  Client_ref *c = client_of(context);
  if (c == nullptr || session == nullptr || destination == nullptr)
    return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  session->imp = nullptr;
  uint32_t group = 0;
  if (connectionMethod == TEEC_LOGIN_GROUP || connectionMethod == TEEC_LOGIN_GROUP_APPLICATION) {
    if (connectionData == nullptr) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
    group = *static_cast<const uint32_t *>(connectionData);
  }
  Params params;
  if (!to_params(operation, c->get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  if (operation != nullptr) operation->started = 1;

  std::array<uint8_t, 16> uuid{};
  for (int i = 0; i < 4; ++i)
    uuid[i] = static_cast<uint8_t>(destination->timeLow >> (24 - 8 * i));
  uuid[4] = static_cast<uint8_t>(destination->timeMid >> 8);
  uuid[5] = static_cast<uint8_t>(destination->timeMid);
  uuid[6] = static_cast<uint8_t>(destination->timeHiAndVersion >> 8);
  uuid[7] = static_cast<uint8_t>(destination->timeHiAndVersion);
  for (int i = 0; i < 8; ++i)
    uuid[8 + i] = destination->clockSeqAndNode[i];

  const Outcome o = (*c)->open_session(uuid, connectionMethod, group, params);
  const TEEC_Result r = finish(o, params, operation, returnOrigin);
  if (o.result == TEEC_SUCCESS) session->imp = new Session_impl{*c, o.session};
  return r;
}

void TEEC_CloseSession(TEEC_Session *session) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return;
  (void)s->client->close_session(s->id);  // nothing to tell the caller
  delete s;
  session->imp = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  Params params;
  if (!to_params(operation, s->client.get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  if (operation != nullptr) operation->started = 1;
  const Outcome o = s->client->invoke(s->id, commandID, params);
  return finish(o, params, operation, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation *operation) {
  (void)operation;
}

}  // extern "C"
