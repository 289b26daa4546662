// The serving loop of a TA's control gate.
//
// One Server per loop: the main thread's, and one for each thread that
// faulted (the crash handler's, made in static storage). Its registry binds
// gates to the task's main thread and makes anonymous gates through the
// environment's factory. The loop dispatches by the received label (the
// object's address; the two low bits are the sender's W and S rights) and
// never dispatches label 0, which names no object (direct IPC to the
// thread).
#pragma once

#include <atomic>
#include <cstdint>

#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>
#include <l4/sys/cxx/ipc_server_loop>

namespace zor {

// Label of the no-reply tag: the loop begins with a plain wait.
inline constexpr long kNoReply = -1000;

class Server : public L4::Server<L4::Ipc_svr::Default_loop_hooks> {
 public:
  // Serves on the calling thread (its UTCB); gates go to the main thread.
  Server() noexcept;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  L4Re::Util::Object_registry *registry() noexcept { return &registry_; }

  // Makes the loop return before it would send its next reply.
  void stop() noexcept { stop_.store(1, std::memory_order_release); }
  [[nodiscard]] bool stopped() const noexcept { return stop_.load(std::memory_order_acquire) != 0; }

  // Serves until stopped. `tag` is the first reply to send (to the last
  // sender of this thread), or the no-reply tag (label kNoReply).
  void loop(l4_msgtag_t tag);

 private:
  L4Re::Util::Object_registry registry_;
  std::atomic<std::uint8_t> stop_{0};  // set by the control object (QUIT)
};

[[nodiscard]] constexpr l4_msgtag_t no_reply_tag() {
  return l4_msgtag(kNoReply, 0, 0, 0);
}

// The control gate's serving thread: set by main before TA_CreateEntryPoint.
// True on the thread that serves "tee_server" in normal operation (the main
// thread), where a request to the TA's own gate could never be answered.
void set_control_thread() noexcept;
[[nodiscard]] bool on_control_thread() noexcept;

}  // namespace zor
