// The "ta_manager" service: bridges between TAs, the driver lookup and the
// hand-out of a TA's "ta_service" gate to a driver.
//
// Every TA gets its own gate to the service, registered on the service's
// thread when its initial capabilities are built: the gate's object names
// the TA's task record, so the service knows who is calling. Protocol
// (label not examined, u32 opcode at 0, a missing word reads as zero):
//   0 OPEN_BRIDGE     own UUID @8, target UUID @24 -> u64 handle and the
//                     target's "tee_server" (rights without S); -22 when the
//                     stated source is not the caller or is not running;
//                     -5 and u32 0xFFFF0008 when the target can't be started
//   1 CLOSE_BRIDGE    u64 handle @8 -> 0; -2 unless it is the caller's
//   2 FIND_DRIVER     u32 driver id @4 -> the running driver's UUID; -2
//   3 GET_TA_SERVICE  UUID @8 -> that TA's "ta_service", only for a driver
//                     that the TA holds a bridge to; -2 otherwise
//   other             -38
#pragma once

#include <l4/sys/capability>

namespace ZorLoader {
class App_task;
}

namespace ZorMgmt {

enum Zor_mgr_op : unsigned {
  ZOR_MGR_OPEN_BRIDGE = 0,
  ZOR_MGR_CLOSE_BRIDGE = 1,
  ZOR_MGR_FIND_DRIVER = 2,
  ZOR_MGR_GET_TA_SERVICE = 3,
};

class Zor_manager_server {
 public:
  // The service's shared gate (its caller is nobody in particular: it
  // answers FIND_DRIVER only). The first call starts the service thread;
  // a failed registration throws L4::Out_of_memory (-12) and is retried
  // by the next call.
  static L4::Cap<void> instance();
};

// Registers one gate for `task` on the "ta_manager" thread whose object
// names the task record; the loader's slot, which stays the loader's
// until drop_ta_manager_gate. Invalid on failure (logged). The record's
// configuration must be filled in.
L4::Cap<void> ta_manager_gate_for(ZorLoader::App_task *task);

// Withdraws the gate of `task` (revoked from the TA too); nothing happens
// without one. Any thread, also the service's own during a request.
void drop_ta_manager_gate(ZorLoader::App_task *task);

}  // namespace ZorMgmt
