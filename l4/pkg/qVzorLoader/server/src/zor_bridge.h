// ZorMgmt::Zor_bridge: one TA-to-TA link opened through "ta_manager".
//
// A bridge holds one user reference on its target's agent, none on its
// source. It lives in Global::zor_bridge_list under a counter id (the
// handle the source TA gets) from ZOR_MGR_OPEN_BRIDGE until
// ZOR_MGR_CLOSE_BRIDGE or the teardown of its source, whichever comes
// first. A bridge is released exactly once: every removal finds and
// unlinks it within one hold of the dictionary's lock 2, and only the
// remover that unlinked it drops the target reference.
#pragma once

#include <toolbox/dict_item.h>

namespace ZorLoader {
class App_task;
}

namespace ZorMgmt {

class qVzor;

class Zor_bridge : public ToolBox::DictItem<unsigned> {
 public:
  Zor_bridge(qVzor *s, qVzor *t, const ZorLoader::App_task *st, const ZorLoader::App_task *tt)
      : source(s), target(t), source_task(st), target_task(tt) {}

  qVzor *source;  // no reference held
  qVzor *target;  // one user reference held
  // The task records of both ends, compared as identities only (never
  // dereferenced through the bridge).
  const ZorLoader::App_task *source_task;
  const ZorLoader::App_task *target_task;
  // Chains bridges unlinked together by release_bridges_of.
  Zor_bridge *next_released = nullptr;
};

// Unlinks every bridge whose source is `source` (under lock 2 of
// Global::zor_bridge_list), then, with the lock given back, drops their
// target references (a target may be torn down here, walking the bridges
// itself) and frees them. Called by the agent's teardown.
void release_bridges_of(qVzor *source);

}  // namespace ZorMgmt
