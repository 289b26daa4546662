// TEE_OpenTASession, TEE_InvokeTACommand, TEE_CloseTASession and
// TEE_GetCallerInfo: sessions from this TA to other TAs.
//
// A session to a target goes through the target's agent: the bridge that
// the loader's "ta_manager" opened (it keeps the target running), the
// target's control gate and this task's mapping of its parameter buffer.
// Opens and closes on one target hold its zor_mutex; agents are destroyed
// only by the holder of the last user reference.
#include <cstring>
#include <exception>
#include <new>

#include <l4/sys/ipc.h>
#include <l4/re/env>
#include <l4/re/util/cap_alloc>

#include <tee_ta_api.h>
#include <zor_marshal.h>

#include "ta_client_api.h"
#include "ta_log.h"
#include "ta_server.h"

namespace zor {

namespace {

constexpr char kSrc[] = "ta_client_api";

// Made before any TA code runs, never destroyed (threads of the TA may
// still use them while the process ends).
ToolBox::Dict<Zor_agent, TEE_UUID> *const g_agents = new ToolBox::Dict<Zor_agent, TEE_UUID>();
ToolBox::Dict<Ta_session, unsigned> *const g_sessions = new ToolBox::Dict<Ta_session, unsigned>();
ToolBox::Id_counter *const g_ids = new ToolBox::Id_counter();

L4::Cap<void> ta_manager() {
  return L4Re::Env::env()->get_cap<void>("ta_manager");
}

void close_bridge(std::uint64_t handle) {
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = 0;
  u->mrs.mr[0] = ZOR_MGR_CLOSE_BRIDGE;
  u->mrs.mr[1] = handle;
  (void)l4_ipc_call(ta_manager().cap(), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
}

void set_origin(std::uint32_t *origin, std::uint32_t v) {
  if (origin != nullptr) *origin = v;
}

// The handle of a session is its id; anything above 32 bits is no handle.
TEE_TASessionHandle handle_of(std::uint32_t id) {
  return reinterpret_cast<TEE_TASessionHandle>(static_cast<std::uintptr_t>(id));
}

// The session with that handle, with a reference for the caller, or null.
Ta_session *find_session(TEE_TASessionHandle h) {
  auto const v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0 || v > 0xffffffffu) return nullptr;
  return g_sessions->find_acquire(static_cast<unsigned>(v), [](Ta_session &s) { return s.try_get(); });
}

// Holds a target's zor_mutex for a scope.
class Zor_mutex_hold {
 public:
  explicit Zor_mutex_hold(L4::Cap<L4::Semaphore> s) : s_(s) { held_ = sem_down(s_) == 0; }
  ~Zor_mutex_hold() {
    if (held_) sem_up(s_);
  }
  Zor_mutex_hold(const Zor_mutex_hold &) = delete;
  Zor_mutex_hold &operator=(const Zor_mutex_hold &) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  L4::Cap<L4::Semaphore> s_;
  bool held_ = false;
};

// A request to the own control gate from the thread that serves it could
// never be answered.
bool calls_itself(const TEE_UUID &target) {
  return uuid_equal(target, zor_uuid) && on_control_thread();
}

}  // namespace

ToolBox::Dict<Zor_agent, TEE_UUID> &agent_list() {
  return *g_agents;
}
ToolBox::Dict<Ta_session, unsigned> &session_list() {
  return *g_sessions;
}
ToolBox::Id_counter &session_ids() {
  return *g_ids;
}

// ---- Ta_session --------------------------------------------------------------

void Ta_session::put() {
  if (!refs_.put()) return;
  agent_->put();  // the session's user reference
  delete this;
}

// ---- Zor_agent ------------------------------------------------------------------

Zor_agent::Zor_agent(const TEE_UUID &target, std::uint64_t bridge, L4::Cap<void> gate)
    : ToolBox::DictItem<TEE_UUID>(target), bridge_(bridge) {
  set_gate(gate);
}

Zor_agent::~Zor_agent() {
  if (inserted_) (void)g_agents->remove(this);
  close_bridge(bridge_);
  L4Re::Util::cap_alloc.free(gate(), L4Re::This_task);
  set_gate(L4::Cap<void>::invalid());
}

Zor_agent *Zor_agent::create(const TEE_UUID &target, TEE_Result *error) {
  TEE_Result dummy = 0;
  TEE_Result &err = error != nullptr ? *error : dummy;
  L4::Cap<void> const mgr = ta_manager();
  if (!mgr.is_valid()) {
    TA_ERR(kSrc, "Failed to get cap '%s'\n", "ta_manager");
    err = 1;
    return nullptr;
  }
  auto gate = L4Re::Util::cap_alloc.alloc<void>();
  if (!gate.is_valid()) {
    TA_ERR(kSrc, "Failed to alloc cap for zor_control\n");
    err = 1;
    return nullptr;
  }

  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  u->brs.br[0] = (gate.cap() & L4_CAP_MASK) | L4_RCV_ITEM_SINGLE_CAP;
  u->brs.br[1] = 0;
  u->mrs.mr[0] = ZOR_MGR_OPEN_BRIDGE;
  std::memcpy(&u->mrs.mr[1], &zor_uuid, sizeof zor_uuid);
  std::memcpy(&u->mrs.mr[3], &target, sizeof target);
  l4_msgtag_t const t = l4_ipc_call(mgr.cap(), u, l4_msgtag(0, 5, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  if (t.has_error()) {
    TA_ERR(kSrc, "Failed(%d) to request zor_control interface\n",
           static_cast<int>(-(L4_EIPC_LO + l4_ipc_error_code(u))));
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
    err = TEE_ERROR_COMMUNICATION;
    return nullptr;
  }
  std::uint64_t const handle = t.words() >= 1 ? u->mrs.mr[0] : 0;
  if (t.label() != 0) {
    auto const word = static_cast<std::uint32_t>(handle);
    TA_ERR(kSrc, "Failed(%d) to request zor_control interface\n", static_cast<int>(t.label()));
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
    err = t.words() >= 1 && word != 0 ? word : TEE_ERROR_GENERIC;
    return nullptr;
  }
  if (gate.validate().label() != 1) {
    // A bridge without the gate is of no use: give it back.
    TA_ERR(kSrc, "Failed(%d) to request zor_control interface\n", 0);
    close_bridge(handle);
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
    err = TEE_ERROR_GENERIC;
    return nullptr;
  }
  err = TEE_SUCCESS;

  // From here the agent owns the bridge and the gate: deleting it closes
  // the bridge and releases every slot.
  Zor_agent *a = nullptr;
  try {
    a = new Zor_agent(target, handle, gate);
  } catch (const std::exception &) {
    TA_ERR(kSrc, "Unknown Exception\n");
  }
  if (a == nullptr) {
    TA_ERR(kSrc, "Failed to allocate zor_agent\n");
    close_bridge(handle);
    L4Re::Util::cap_alloc.free(gate, L4Re::This_task);
    err = TEE_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  a->get();  // the caller's reference
  Zor_ipc_buffer *b = nullptr;
  if (long const r = map_target_buffer(gate, &b); r != 0) {
    TA_ERR(kSrc, "L4 Runtime error: %ld\n", r);
    TA_ERR(kSrc, "Failed to allocate zor_agent\n");
    err = TEE_ERROR_OUT_OF_MEMORY;
    a->put();
    return nullptr;
  }
  a->set_buffer(b);
  if (!g_agents->insert(a)) {
    TA_ERR(kSrc, "Failed to allocate zor_agent\n");
    err = TEE_ERROR_OUT_OF_MEMORY;
    a->put();
    return nullptr;
  }
  a->inserted_ = true;
  return a;
}

}  // namespace zor

using zor::Ta_session;
using zor::Zor_agent;

extern "C" TEE_Result TEE_GetCallerInfo(zor::Tee_secure_info *info) {
  if (info == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  std::memcpy(static_cast<void *>(info), &tee_secure_info, sizeof *info);
  return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_OpenTASession(const TEE_UUID *destination, std::uint32_t, std::uint32_t paramTypes,
                                        TEE_Param params[4], TEE_TASessionHandle *session,
                                        std::uint32_t *returnOrigin) {
  if (session != nullptr) *session = nullptr;
  if (destination == nullptr || session == nullptr) {
    zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  TEE_UUID const target = *destination;
  if (zor::calls_itself(target)) {
    zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_ACCESS_DENIED;
  }
  L4::Cap<L4::Semaphore> const zm = ZorMgmt::Mutex::instance().get(target);
  if (!zm.is_valid()) {
    TA_ERR(zor::kSrc, "failed to get zor mutex!\n");
    zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_GENERIC;
  }
  zor::Zor_mutex_hold hold(zm);
  if (!hold.held()) {
    zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_COMMUNICATION;
  }

  // This call's reference: an existing agent, or a new one.
  Zor_agent *a = zor::g_agents->find_acquire(target, [](Zor_agent &x) { return x.try_get(); });
  if (a == nullptr) {
    TEE_Result err = TEE_ERROR_GENERIC;
    a = Zor_agent::create(target, &err);
    if (a == nullptr) {
      zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
      return err != TEE_SUCCESS ? err : TEE_ERROR_GENERIC;
    }
  }

  std::uint64_t ctx = 0;
  std::uint32_t origin = TEE_ORIGIN_TEE;
  TEE_Result res = zor::OpenSession(*a, paramTypes, params, &ctx, &origin);
  if (res == TEE_SUCCESS) {
    a->get();  // the session's reference
    auto *s = new (std::nothrow) Ta_session(a, ctx);
    std::uint32_t const id = s != nullptr ? zor::g_sessions->insert_new_id(s, *zor::g_ids) : 0;
    if (id == 0) {
      // The target has the session open: close it again.
      zor::CloseSession(*a, ctx);
      if (s != nullptr)
        s->put();  // drops the session's agent reference
      else
        a->put();
      res = TEE_ERROR_OUT_OF_MEMORY;
      origin = TEE_ORIGIN_TEE;
    } else {
      *session = zor::handle_of(id);
    }
  }
  zor::set_origin(returnOrigin, origin);
  a->put();  // this call's reference
  return res;
}

extern "C" TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, std::uint32_t, std::uint32_t commandID,
                                          std::uint32_t paramTypes, TEE_Param params[4],
                                          std::uint32_t *returnOrigin) {
  Ta_session *s = zor::find_session(session);
  if (s == nullptr) {
    zor::set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  Zor_agent *const a = s->agent();
  TEE_Result res = TEE_ERROR_ACCESS_DENIED;
  std::uint32_t origin = TEE_ORIGIN_TEE;
  if (!zor::calls_itself(a->target())) {
    zor::Tee_secure_info caller{};
    caller.caller_kind = zor::kCallerTa;
    caller.uuid = zor_uuid;
    res = zor::InvokeCommand(*a, s->context(), commandID, caller, paramTypes, params, &origin);
  }
  s->put();
  zor::set_origin(returnOrigin, origin);
  return res;
}

extern "C" void TEE_CloseTASession(TEE_TASessionHandle session) {
  Ta_session *s = zor::find_session(session);
  if (s == nullptr) return;
  Zor_agent *const a = s->agent();
  L4::Cap<L4::Semaphore> const zm = ZorMgmt::Mutex::instance().get(a->target());
  if (!zm.is_valid()) {
    TA_ERR(zor::kSrc, "failed to get zor mutex!\n");
    s->put();
    return;  // the session stays open
  }
  {
    zor::Zor_mutex_hold hold(zm);
    if (!hold.held()) {
      s->put();
      return;
    }
    // Only the close that unlinks the session ends it.
    if (zor::g_sessions->remove(s)) {
      if (!zor::calls_itself(a->target())) zor::CloseSession(*a, s->context());
      s->put();  // the dictionary's reference
    }
    s->put();  // this call's; the last one drops the agent reference
  }
}
