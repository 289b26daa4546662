// The TA-to-TA client side of the TA runtime: the agent of each TA this TA
// has a bridge to, the sessions opened through TEE_OpenTASession, and the
// cache of the targets' zor_mutex semaphores.
//
// Lock order: a target's zor_mutex, then the agent or session
// dictionary's lock (held only for single operations), then an agent's
// count mutex; the buffer semaphore of the target (taken by the
// marshalling) comes after the zor_mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include <l4/sys/capability>
#include <l4/sys/semaphore>

#include <tee_ta_types.h>
#include <tee_uuid.h>
#include <toolbox/dict.h>
#include <toolbox/dict_item.h>
#include <toolbox/id_counter.h>
#include <toolbox/ref_count.h>

#include <zor_agent.h>

namespace zor {

// Messages to the loader's "ta_manager" (the ones a TA sends).
enum Zor_mgr_op : std::uint32_t {
  ZOR_MGR_OPEN_BRIDGE = 0,
  ZOR_MGR_CLOSE_BRIDGE = 1,
};

// The agent of one target TA, shared by every session of this TA to it.
// It holds the loader's bridge, the target's control gate (its own slot)
// and this task's mapping of the target's parameter buffer.
class Zor_agent : public ZorMgmt::Zor_agent, public ToolBox::DictItem<TEE_UUID> {
 public:
  // Opens a bridge to `target`, maps its buffer and inserts the agent into
  // the agent dictionary with one user reference held for the caller.
  // Null on failure, with *error set (never to 0): 1 without "ta_manager"
  // or a capability slot, 0xFFFF000E when the bridge request failed in
  // IPC, the loader's result word when it refused with one (0xFFFF0008:
  // the target can't be started), 0xFFFF0000 for a refusal without it,
  // 0xFFFF000C when the target's buffer can't be mapped (the bridge is
  // closed again and every slot released).
  static Zor_agent *create(const TEE_UUID &target, TEE_Result *error);

  // CLOSE_BRIDGE, out of the dictionary, the gate slot released; the base
  // releases the buffer mapping. The target is ended by the loader.
  ~Zor_agent() override;

  [[nodiscard]] const TEE_UUID &target() const { return dict_key(); }
  [[nodiscard]] std::uint64_t bridge() const { return bridge_; }

 private:
  Zor_agent(const TEE_UUID &target, std::uint64_t bridge, L4::Cap<void> gate);

  std::uint64_t bridge_;
  bool inserted_ = false;
};

// One open TA-to-TA session. The handle the caller gets is the id; a
// handle is matched in full, so no other value finds the session.
class Ta_session : public ToolBox::DictItem<unsigned> {
 public:
  Ta_session(Zor_agent *agent, std::uint64_t context) : agent_(agent), context_(context) {}

  [[nodiscard]] Zor_agent *agent() const { return agent_; }
  [[nodiscard]] std::uint64_t context() const { return context_; }

  // References: one for the dictionary, one per call in progress. The
  // last one drops the session's user reference on the agent and deletes
  // the record.
  bool try_get() { return refs_.try_get(); }
  void put();

 private:
  ~Ta_session() = default;

  Zor_agent *const agent_;
  std::uint64_t const context_;
  ToolBox::Ref_count refs_{1};
};

// The agents by target UUID and the sessions by id.
ToolBox::Dict<Zor_agent, TEE_UUID> &agent_list();
ToolBox::Dict<Ta_session, unsigned> &session_list();
ToolBox::Id_counter &session_ids();

}  // namespace zor

namespace ZorMgmt {

// The zor_mutex semaphores of the targets, fetched once per target from the
// loader's "ta_mutex" service and kept for the life of the process.
class Mutex {
 public:
  static Mutex &instance();

  // The target's zor_mutex, or the invalid capability (logged).
  L4::Cap<L4::Semaphore> get(const TEE_UUID &target);

 private:
  Mutex();
  struct zor_mutex_t {
    TEE_UUID target;
    L4::Cap<L4::Semaphore> sem;
  };
  std::vector<zor_mutex_t *> entries_;  // guarded by lock_
  pthread_mutex_t lock_;
};

}  // namespace ZorMgmt
