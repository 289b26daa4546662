// Client contexts and sessions: the loader's session layer for the normal
// world.
//
// Lock order: a TA's zor_mutex (kernel semaphore, held across an open or a
// close and across the teardown a close may cause), then the TA's buffer
// semaphore (inside the marshalling), then lock 2 of the bridge list, then
// lock 1 of any dictionary; a session's and an agent's count locks are
// taken alone. Lookups take their reference under lock 1 (find_acquire).
#include "session.h"

#include <cstring>

#include <ta_config.h>
#include <zor_control.h>
#include <zor_log.h>
#include <zor_marshal.h>

#include "app_task.h"
#include "global.h"
#include "qvzor.h"
#include "zor_mutex_server.h"

namespace ZorMgmt {

Context *normal_world_context = nullptr;

Context *Context::create() {
  auto *c = new Context;
  if (Global::context_list.insert_new_id(c, Global::ids) == 0) {
    delete c;
    return nullptr;
  }
  return c;
}

void Session::put() {
  if (!refs_.put()) return;
  qVzor *const a = agent_;
  delete this;
  if (a) a->put();  // may stop the TA
}

namespace {

bool is_driver(qVzor *a) {
  return a->task() != nullptr && zor::sessions_as_driver(a->task()->config());
}

// One user reference on an agent, dropped with the object (which may stop
// the TA).
class Agent_ref {
 public:
  Agent_ref() = default;
  ~Agent_ref() { reset(nullptr); }
  Agent_ref(const Agent_ref &) = delete;
  Agent_ref &operator=(const Agent_ref &) = delete;
  void reset(qVzor *a) {
    if (a_ != nullptr) a_->put();
    a_ = a;
  }
  [[nodiscard]] qVzor *get() const { return a_; }
  qVzor *operator->() const { return a_; }
  qVzor &operator*() const { return *a_; }
  explicit operator bool() const { return a_ != nullptr; }

 private:
  qVzor *a_ = nullptr;
};

Session *find_session(std::uint32_t id) {
  return Global::session_list.find_acquire(id, [](Session &s) { return s.try_get(); });
}

}  // namespace

TEE_Result TEE_OpenSession(std::uint32_t context_id, const TEE_UUID *uuid, std::uint32_t param_types,
                           TEE_Param params[4], std::uint32_t *session, std::uint32_t *origin) {
  // Held until the end of the open, so opens and closes on one TA never
  // overlap; given back after the open's own agent reference is dropped.
  Zor_mutex_hold mutex(*uuid);
  if (!mutex.held()) {
    ZOR_ERR("main", "invalid zor_mutex capability\n");
    *origin = TEE_ORIGIN_TEE;
    return TEE_ERROR_GENERIC;
  }

  TEE_Result ret = TEE_SUCCESS;
  std::uint32_t org = TEE_ORIGIN_TEE;
  Agent_ref agent;
  Context *const ctx = Global::context_list.find(context_id);
  if (ctx == nullptr) {
    ret = TEE_ERROR_BAD_PARAMETERS;
  } else {
    agent.reset(qVzor::find_or_create(*uuid));  // with the open's own reference
    if (!agent) {
      ZOR_ERR("main", "failed (%x) to create ZOR\n\n", TEE_ERROR_ITEM_NOT_FOUND);
      ret = TEE_ERROR_ITEM_NOT_FOUND;
      mutex.no_ta();  // its entry need not stay
    }
  }

  if (agent) {
    std::uint64_t ta_session = 0;
    bool const driver = is_driver(agent.get());
    if (!driver) {
      ret = zor::OpenSession(*agent, param_types, params, &ta_session, &org);
      if (ret != TEE_SUCCESS) ZOR_ERR("main", "ZOR OpenSession returns %x\n\n", ret);
    } else {
      org = 0;
    }
    if (ret == TEE_SUCCESS) {
      agent->get();  // the session's reference, dropped with the record
      auto *s = new Session(agent.get(), ctx, ta_session);
      std::uint32_t const id = Global::session_list.insert_new_id(s, Global::ids);
      if (id == 0) {
        ZOR_ERR("main", "no session id left\n");
        if (!driver) zor::CloseSession(*agent, ta_session);
        s->put();
        ret = TEE_ERROR_GENERIC;
        org = TEE_ORIGIN_TEE;
      } else {
        *session = id;
        org = driver ? 0 : TEE_ORIGIN_TRUSTED_APP;
      }
    }
  }

  *origin = org;
  // A failed open on a TA it started ends that TA here (the agent reference
  // goes first), still under the TA's zor_mutex, so the next open finds no
  // half-stopped agent.
  return ret;
}

void TEE_CloseSession(std::uint32_t session_id) {
  Session *const s = find_session(session_id);
  if (s == nullptr) return;
  qVzor *const agent = s->agent();
  Zor_mutex_hold const mutex(agent->uuid());
  if (!mutex.held()) {
    ZOR_ERR("main", "invalid zor_mutex capability\n");
    s->put();
    return;
  }
  // Only the close that unlinks the session closes it; a second close of
  // the same id finds it gone or fails to unlink it.
  if (Global::session_list.remove(s)) {
    if (!is_driver(agent)) zor::CloseSession(*agent, s->ta_session());
    s->put();  // the list's reference
  }
  s->put();  // the lookup's: the last one drops the agent reference
}

TEE_Result InvokeCommand(std::uint32_t session_id, std::uint32_t command, std::uint32_t param_types,
                         TEE_Param params[4], std::uint32_t *origin) {
  Session *const s = find_session(session_id);
  if (s == nullptr) {
    if (origin) *origin = TEE_ORIGIN_TEE;
    return TEE_ERROR_BAD_PARAMETERS;
  }
  zor::Tee_secure_info caller;
  std::memset(&caller, 0, sizeof caller);  // the normal world: kind 0, zero UUID
  std::uint32_t org = TEE_ORIGIN_TEE;
  TEE_Result const ret =
      zor::InvokeCommand(*s->agent(), s->ta_session(), command, caller, param_types, params, &org);
  if (origin) *origin = org;
  s->put();
  return ret;
}

}  // namespace ZorMgmt
