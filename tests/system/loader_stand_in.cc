/*
 * Runs a small IPC server on a thread that the constructor starts: serve creates a task, attaches
 * itself to it, binds the gate and answers requests until the destructor sets stop_. A test calls
 * wait_ready before it relies on the gate. Results cross between the threads under mu_, while
 * stop_ is atomic.
 */
#include "loader_stand_in.h"

#include <unistd.h>

#include <chrono>

#include <host_runtime/adopt.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>

namespace host::system_test {

namespace {
// Has to be the slot where the gate listed in s.caps appears in the new task, since serve binds
// through it.
constexpr uint64_t kGateSlot = 16;
constexpr l4_umword_t kLabel = 0x200;
}  // namespace

Loader_stand_in::Loader_stand_in(Machine &m, Obj_ref gate) : m_(m) {
  thread_ = std::thread([this, gate] { serve(gate); });
}

Loader_stand_in::~Loader_stand_in() {
  stop_ = true;
  // Joined before the kill, because serve writes task_ and runs inside that task.
  if (thread_.joinable()) thread_.join();
  if (task_.valid()) m_.kill(task_);
}

std::string Loader_stand_in::wait_ready() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (ready_) return "";
      if (!error_.empty()) return error_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return "the loader stand-in did not get ready in time";
}

std::vector<uint32_t> Loader_stand_in::ops() const {
  std::lock_guard<std::mutex> g(mu_);
  return ops_;
}

void Loader_stand_in::serve(Obj_ref gate) {
  auto fail = [this](const char *why) {
    std::lock_guard<std::mutex> g(mu_);
    error_ = why;
  };
  Task_spec s;
  s.tag = "loader_stand_in";
  s.caps.push_back(Named_obj{"tee_server_s", gate, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS, 0});
  task_ = m_.create_local_task(s);
  if (!task_.valid()) return fail("cannot create the loader stand-in's task");
  auto lt = m_.attach_current_thread(task_);
  if (!lt) return fail("cannot attach the loader stand-in's thread");
  if (host_runtime_adopt_thread(lt->fd, lt->cap) != 0) {
    close(lt->fd);
    return fail("cannot adopt the loader stand-in's thread");
  }
  if (l4_error(l4_ipc_gate_bind_thread(l4_cap_from_slot(kGateSlot), lt->cap, kLabel)) != 0) {
    // No early return here: the thread is already adopted and has to pass through the release
    // below.
    fail("cannot bind the loader's client gate");
  } else {
    {
      std::lock_guard<std::mutex> g(mu_);
      ready_ = true;
    }
    l4_utcb_t *u = l4_utcb();
    while (!stop_) {
      l4_umword_t label = 0;
      // Bounded, so that the destructor's stop is seen.
      l4_msgtag_t t = l4_ipc_wait(u, &label, l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(50'000)));
      if (t.has_error()) continue;
      {
        // Recorded before the reply, so a client that has its answer finds its code in ops(). A
        // request without words counts as ~0u.
        std::lock_guard<std::mutex> g(mu_);
        ops_.push_back(t.words() > 0 ? static_cast<uint32_t>(u->mrs.mr[0]) : ~0u);
      }
      (void)l4_ipc_reply(u, l4_msgtag(0, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
    }
  }
  const int fd = host_runtime_release_thread();
  if (fd >= 0) close(fd);
}

}  // namespace host::system_test
