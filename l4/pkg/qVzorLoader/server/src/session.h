// The loader's session layer for normal-world clients: client contexts,
// sessions, and the open, invoke and close operations the request
// handlers call.
//
// A session holds one user reference on its TA's agent. Opens and closes
// on one TA are serialised by the TA's zor_mutex; invokes only by the TA's
// buffer semaphore (inside the marshalling).
#pragma once

#include <cstdint>

#include <tee_ta_types.h>
#include <toolbox/dict_item.h>
#include <toolbox/ref_count.h>

namespace ZorMgmt {

class qVzor;

// One client context. The loader makes exactly one, at start-up, for all
// normal-world sessions.
class Context : public ToolBox::DictItem<unsigned> {
 public:
  // Makes a context, gives it a fresh id and inserts it into
  // Global::context_list. Null only if no id is free.
  static Context *create();
  [[nodiscard]] std::uint32_t id() const { return dict_id(); }
};

// One open session. The same record type serves TA-to-TA sessions, which
// leave the context empty.
class Session : public ToolBox::DictItem<unsigned> {
 public:
  Session(qVzor *agent, Context *ctx, std::uint64_t ta_session)
      : agent_(agent), ctx_(ctx), ta_session_(ta_session) {}

  [[nodiscard]] qVzor *agent() const { return agent_; }
  [[nodiscard]] Context *context() const { return ctx_; }
  [[nodiscard]] std::uint64_t ta_session() const { return ta_session_; }
  [[nodiscard]] std::uint32_t id() const { return dict_id(); }

  // Record references: one for the list, one per request that found the
  // session. The last put releases the session's agent reference and
  // frees the record.
  bool try_get() { return refs_.try_get(); }  // under the session list's lock
  void put();

 private:
  qVzor *agent_;  // one user reference, dropped with the record
  Context *ctx_;
  std::uint64_t ta_session_;
  ToolBox::Ref_count refs_{1};  // the list's reference
};

// The context of the normal world, made by main.
extern Context *normal_world_context;

TEE_Result TEE_OpenSession(std::uint32_t context_id, const TEE_UUID *uuid, std::uint32_t param_types,
                           TEE_Param params[4], std::uint32_t *session, std::uint32_t *origin);
TEE_Result InvokeCommand(std::uint32_t session_id, std::uint32_t command, std::uint32_t param_types,
                         TEE_Param params[4], std::uint32_t *origin);
void TEE_CloseSession(std::uint32_t session_id);

}  // namespace ZorMgmt
