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
#include "tee_socket/teec_socket.h"

namespace tee_socket {
namespace {

using Client_ref = std::shared_ptr<Client>;

// Behind TEEC_Session::imp. Sharing the client lets a session go on working after its context has
// been finalized.
struct Session_impl {
  Client_ref client;
  uint32_t id = 0;
};

// Behind TEEC_SharedMemory::imp. The client also serves as the block's identity: to_params
// compares it by address, and holding a reference keeps that address from being reused while the
// block lives.
struct Shm_impl {
  Client_ref client;       // the context it was made in
  bool allocated = false;  // the buffer is ours to free
};

using Params = std::array<Call_param, kParams>;

// The API's result codes cannot tell a time-out from another communication error, so it is kept
// aside for last_call_timed_out(). Being per thread, it is not disturbed by calls running
// elsewhere.
thread_local bool t_timed_out = false;  // the thread's last call ran out of time

// `imp` points to a shared_ptr on the heap. A null result covers a null context as well as one
// that failed to initialize or was finalized.
Client_ref *client_of(TEEC_Context *c) {
  return c == nullptr ? nullptr : static_cast<Client_ref *>(c->imp);
}
Session_impl *session_of(TEEC_Session *s) {
  return s == nullptr ? nullptr : static_cast<Session_impl *>(s->imp);
}
Shm_impl *shm_of(const TEEC_SharedMemory *m) {
  return m == nullptr ? nullptr : static_cast<Shm_impl *>(m->imp);
}

// The way out for calls refused before anything is sent. Clearing the flag keeps an earlier call's
// time-out from being read as this one's.
TEEC_Result fail(uint32_t *origin, TEEC_Result result, uint32_t where = TEEC_ORIGIN_API) {
  t_timed_out = false;
  if (origin != nullptr) *origin = where;
  return result;
}

// The operation's parameters for the socket; false when one cannot be expressed.
bool to_params(const TEEC_Operation *op, const Client *client, Params &out) {
  out = {};
  ree_driver::Teec_params_in<Param_kind> in;
  // Accepts a block if it was made on this very connection; one from another context, or already
  // released, is not ours.
  auto ours = [client](const TEEC_SharedMemory &block) {
    const Shm_impl *shm = shm_of(&block);
    return shm != nullptr && shm->client.get() == client;
  };
  if (!ree_driver::teec_read_params<Param_kind>(op, ours, in)) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    const ree_driver::Teec_param_in<Param_kind> &p = in[i];
    Call_param &c = out[i];
    c.kind = p.dir;
    c.a = p.a;
    c.b = p.b;
    c.buffer = static_cast<uint8_t *>(p.buffer);
    // A null buffer is handed on with size 0, whatever the operation says: 8 bytes at null become
    // 0.
    c.size = c.buffer == nullptr ? 0 : p.size;
  }
  return true;
}

// Touches output-carrying parameters alone, so the caller's pure inputs keep their values.
void from_params(const Params &in, TEEC_Operation *op) {
  ree_driver::teec_write_back(in.data(), op, [](const Call_param &p) { return carries_output(p.kind); });
}

TEEC_Result finish(const Outcome &o, const Params &params, TEEC_Operation *op, uint32_t *origin) {
  t_timed_out = o.timed_out;
  // An error from the API layer leaves the operation as it was. Errors from further on still write
  // back, because a trusted application that fails with a short buffer reports the needed size in
  // the parameter.
  if (o.origin != TEEC_ORIGIN_API || o.result == TEEC_SUCCESS) from_params(params, op);
  if (origin != nullptr) *origin = o.origin;
  return o.result;
}

}  // namespace

TEEC_Result initialize_context(const char *name, const Context_options &options, TEEC_Context *context,
                               Connect_failure *why) {
  t_timed_out = false;
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // Cleared before connecting, so after a failure client_of() yields null and the other calls
  // refuse the context.
  context->imp = nullptr;
  const std::string path = socket_path(name);
  int err = 0;
  auto client = Client::connect(path, Client::Options{options.timeout}, nullptr, &err);
  if (!client) {
    if (why != nullptr) *why = Connect_failure{path, err};
    // EAGAIN is how the connect reports that its time ran out. ENOENT, a missing socket, gets a
    // result of its own below; other errors such as ECONNREFUSED count as communication errors.
    t_timed_out = err == EAGAIN;
    return err == ENOENT ? TEEC_ERROR_ITEM_NOT_FOUND : TEEC_ERROR_COMMUNICATION;
  }
  // `imp` holds one raw pointer, so the shared_ptr itself goes on the heap; TEEC_FinalizeContext
  // deletes it.
  context->imp = new Client_ref(std::move(client));
  return TEEC_SUCCESS;
}

bool last_call_timed_out() {
  return t_timed_out;
}

}  // namespace tee_socket

using namespace tee_socket;

extern "C" {

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context) {
  return initialize_context(name, Context_options{}, context);
}

// Shared memory blocks hold a reference as well and may be released after this. A second call
// finds `imp` null and does nothing.
void TEEC_FinalizeContext(TEEC_Context *context) {
  Client_ref *c = client_of(context);
  if (c == nullptr) return;
  delete c;  // open sessions keep the connection
  context->imp = nullptr;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Client_ref *c = client_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // Cleared before the checks below, so releasing a refused block does nothing.
  sharedMem->imp = nullptr;
  if (!ree_driver::teec_valid_block_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  if (sharedMem->buffer == nullptr && sharedMem->size != 0) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = new Shm_impl{*c, false};
  return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
  Client_ref *c = client_of(context);
  if (c == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->imp = nullptr;
  if (!ree_driver::teec_valid_block_flags(sharedMem->flags)) return TEEC_ERROR_BAD_PARAMETERS;
  if (sharedMem->size > kMaxRequestData) return TEEC_ERROR_OUT_OF_MEMORY;  // could never be sent
  // An empty block gets one byte, so its buffer is a real pointer while `size` stays 0. calloc
  // also keeps old heap contents from travelling to the secure side.
  void *buffer = std::calloc(sharedMem->size == 0 ? 1 : sharedMem->size, 1);
  if (buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
  sharedMem->buffer = buffer;
  sharedMem->imp = new Shm_impl{*c, true};
  return TEEC_SUCCESS;
}

// A registered buffer belongs to the caller and keeps its pointer and size; an allocated one is
// freed. Clearing `imp` makes a second release harmless.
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
  // Set before anything can fail: closing a session that did not open then does nothing, and
  // invoking on it is refused.
  session->imp = nullptr;
  uint32_t group = 0;
  // connectionData is read for the two group methods alone and must then point to a uint32_t group
  // id; the other methods ignore it.
  if (connectionMethod == TEEC_LOGIN_GROUP || connectionMethod == TEEC_LOGIN_GROUP_APPLICATION) {
    if (connectionData == nullptr) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
    group = *static_cast<const uint32_t *>(connectionData);
  }
  Params params;
  if (!to_params(operation, c->get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  if (operation != nullptr) operation->started = 1;

  // Writes the UUID with the high byte of each integer field first, whatever the host's byte
  // order: timeLow 0x8aaaf200 becomes 8a aa f2 00, timeMid 0x2450 becomes 24 50.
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

}  // extern "C"

// Frees the handle and its hold on the connection without sending a close, so the secure side is
// not told.
void tee_socket::abandon_session(TEEC_Session *session) {
  if (session == nullptr) return;
  delete session_of(session);
  session->imp = nullptr;
}

extern "C" {

void TEEC_CloseSession(TEEC_Session *session) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return;
  t_timed_out = s->client->close_session(s->id).timed_out;  // nothing else to tell the caller
  // The handle goes even when the close failed or timed out, so there is no second try with it.
  delete s;
  session->imp = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin) {
  Session_impl *s = session_of(session);
  if (s == nullptr) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  Params params;
  // Memory blocks are matched against the session's own client, which works even if the context is
  // gone by now.
  if (!to_params(operation, s->client.get(), params)) return fail(returnOrigin, TEEC_ERROR_BAD_PARAMETERS);
  if (operation != nullptr) operation->started = 1;
  const Outcome o = s->client->invoke(s->id, commandID, params);
  return finish(o, params, operation, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation *operation) {
  (void)operation;
}

}  // extern "C"
