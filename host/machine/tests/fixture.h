// Test fixture: a machine, local tasks whose threads speak the raw wire
// protocol from this process, and helpers to run a call in the background.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <host_machine/machine.h>
#include <l4/sys/kernel_objects.h>

#include "raw_wire.h"

namespace host::test {

using namespace std::chrono_literals;

inline constexpr l4_cap_idx_t slot_cap(uint64_t slot) {
  return l4_cap_from_slot(slot);
}
inline constexpr l4_cap_idx_t kFirst = slot_cap(L4_BASE_FIRST_FREE_SLOT);  // first named cap

inline Machine_config quiet_config() {
  Machine_config c;
  c.echo_log = false;
  return c;
}

class Machine_test : public ::testing::Test {
 public:
  Machine m{quiet_config()};

  Task_ref local(std::vector<Named_obj> caps = {}, std::string tag = "local") {
    Task_spec s;
    s.caps = std::move(caps);
    s.tag = std::move(tag);
    Task_ref t = m.create_local_task(s);
    EXPECT_TRUE(t.valid());
    return t;
  }
  Raw_thread attach(Task_ref t) {
    auto lt = m.attach_current_thread(t);
    EXPECT_TRUE(lt.has_value());
    if (!lt) return Raw_thread();
    return Raw_thread(lt->fd, lt->cap);
  }
  // A gate named "gate" with the server right for the server task.
  static Named_obj server_gate(Obj_ref g) {
    return Named_obj{"gate", g, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS};
  }
  static Named_obj client_gate(Obj_ref g, unsigned rights = L4_CAP_FPAGE_RWS) {
    return Named_obj{"gate", g, rights, 0};
  }

  // Binds `gate` (an index in the thread's task) to the thread itself.
  static long bind(Raw_thread &t, l4_cap_idx_t gate, uint64_t label, l4_cap_idx_t thread = L4_INVALID_CAP) {
    t.mr[0] = L4_KOBJECT_OP_BIND;
    t.mr[1] = label;
    t.put_cap(2, l4_is_valid_cap(thread) ? thread : t.cap());
    return t.result(t.call(gate, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0)));
  }
  static long factory(Raw_thread &t, long proto, l4_cap_idx_t target) {
    t.rcv_cap(target);
    t.mr[0] = uint64_t(proto);
    return t.result(t.call(L4_BASE_FACTORY_CAP, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0)));
  }
  static long cap_valid(Raw_thread &t, l4_cap_idx_t c) {
    t.mr[0] = L4_TASK_OP_CAP_INFO;
    t.mr[1] = c;
    return t.result(t.call(L4_BASE_TASK_CAP, l4_msgtag(L4_PROTO_TASK, 2, 0, 0)));
  }
  // Waits until `f` is ready or the watchdog expires.
  template <class F>
  static bool ready(F &f, std::chrono::milliseconds d = 5000ms) {
    return f.wait_for(d) == std::future_status::ready;
  }
  template <class F>
  static bool still_blocked(F &f, std::chrono::milliseconds d = 50ms) {
    return f.wait_for(d) == std::future_status::timeout;
  }
};

template <class Fn>
auto bg(Fn fn) {
  return std::async(std::launch::async, std::move(fn));
}

}  // namespace host::test
