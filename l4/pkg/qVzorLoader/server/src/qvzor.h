// ZorMgmt::qVzor: the loader's agent of one running TA.
//
// The agent holds the TA's task record, its own counted copy of the TA's
// control gate and the loader's mapping of the TA's parameter buffer (in
// the Zor_agent base), and the user count that decides how long the TA
// lives: one reference per normal-world session, one per bridge to the TA,
// one keep-alive reference for TAs with the keep-alive flag, and
// short-lived ones held by requests. Whoever drops the last reference
// tears the TA down (the destructor, through Zor_agent::put).
#pragma once

#include <tee_uuid.h>
#include <toolbox/dict_item.h>

#include "zor_agent.h"

namespace ZorLoader {
class App_task;
}

namespace ZorMgmt {

class qVzor : public ToolBox::DictItem<TEE_UUID>, public Zor_agent {
 public:
  // Launches the TA, asks it for its parameter buffer (bounded to a few
  // seconds; on time-out the task is killed) and inserts the agent into
  // Global::zor_list with ONE reference already held for the caller.
  // Null when the TA cannot be started; the reason has been logged.
  [[nodiscard]] static qVzor *create(const TEE_UUID &uuid);

  // Lookup in Global::zor_list that takes a reference under the
  // dictionary's lock; agents whose count reached 0 are skipped.
  [[nodiscard]] static qVzor *find_get(const TEE_UUID &uuid);

  // The running agent of `uuid` with one reference for the caller, or a
  // new one (launched, with its keep-alive reference when the TA asks for
  // one). An agent whose TA has exited by itself is retired first (see
  // retire_if_gone). Creations of one UUID never overlap, whoever asks,
  // so a TA is never started twice. Null when it cannot be started.
  [[nodiscard]] static qVzor *find_or_create(const TEE_UUID &uuid);

  // Bit 0 of ta_flags.
  bool should_keep_alive() override;
  // The task record says the TA has exited (state 2).
  bool target_gone() const override;

  // For a TA that has exited by itself or been ended by the kernel (killed
  // from outside, without an exit report): takes the agent out of
  // Global::zor_list, so that the next use starts a new instance, cleans
  // up the task record of a TA that did not report its exit, and gives up
  // the keep-alive reference, so that the agent ends with its last session
  // or bridge. The caller holds a reference. False (nothing done) while
  // the TA runs.
  bool retire_if_gone();

  [[nodiscard]] ZorLoader::App_task *task() const { return task_; }
  [[nodiscard]] const TEE_UUID &uuid() const { return dict_key(); }

  // Tears the TA down (see qvzor.cc); runs when the count reaches 0.
  ~qVzor() override;

 private:
  qVzor(const TEE_UUID &uuid, ZorLoader::App_task *task);

  // PUT_BUFFER, QUIT, the exit wait and the kill when it times out.
  void stop();

  ZorLoader::App_task *task_;  // one reference held
  bool inserted_ = false;      // in Global::zor_list
  bool half_made_ = false;     // creation failed: no control request at teardown
};

}  // namespace ZorMgmt
