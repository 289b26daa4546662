// Requests to the normal world's agent (out ring, code 68) and the answers
// that release them (synchronous ring, code 68).
#include <l4/sys/types.h>

#include "service.h"

namespace qvgate {

long agent_request(Server_thread &rec, const Nq_entry &req, const Service_ports &ports) {
  rec.wait_lock.acquire();
  rec.waiting.store(true, std::memory_order_release);
  if (!ports.post || !ports.post(req)) {
    rec.waiting.store(false, std::memory_order_relaxed);
    rec.wait_lock.release();
    return -L4_EIO;
  }
  rec.wait_lock.acquire();  // until the answer has released it (or at once, if it has)
  rec.wait_lock.release();
  return 0;
}

void agent_answer(Server_thread &rec) {
  // An answer while no request waits changes nothing.
  if (rec.waiting.exchange(false, std::memory_order_acq_rel)) rec.wait_lock.release();
}

void set_vfs_buffer(Server_thread *vfs, const Nq_entry &e) {
  if (!vfs || e.w1 != kNqVfsBufferSub) return;
  std::lock_guard<std::mutex> g(vfs->value_lock);
  vfs->value.store(e.w3, std::memory_order_relaxed);
  vfs->value2.store(e.w4, std::memory_order_relaxed);
  vfs->valid.store(1, std::memory_order_release);
}

void wake_waiting_server(Server_thread *vfs, Server_thread *reetime, const Nq_entry &e) {
  if (e.w1 == kNqAgentTime && reetime) {
    reetime->value.store(e.w4, std::memory_order_relaxed);
    reetime->value2.store(e.w5, std::memory_order_relaxed);
    agent_answer(*reetime);
  } else if (e.w1 == kNqAgentFile && vfs) {
    agent_answer(*vfs);
  }
}

}  // namespace qvgate
