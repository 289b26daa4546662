// A thread of this test process that serves one IPC gate of the
// environment with raw messages: the handler sees each request in the
// thread's UTCB and returns the reply's tag, or nothing to leave the caller
// without a reply.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

namespace qvsys_test {

class Raw_server {
 public:
  using Handler = std::function<std::optional<l4_msgtag_t>(l4_msgtag_t tag, l4_umword_t label, l4_utcb_t *u)>;

  // Binds the initial capability `name` to a new thread with `label`.
  Raw_server(const char *name, l4_umword_t label, Handler h) : gate_(l4re_env_get_cap(name)), label_(label) {
    handler_ = std::move(h);
    std::atomic<bool> bound{false};
    thread_ = std::thread([this, &bound] {
      bind_result_ = l4_error(l4_ipc_gate_bind_thread(gate_, l4re_this_thread_cap(), label_));
      bound = true;
      if (bind_result_ < 0) return;
      run();
    });
    while (!bound)
      std::this_thread::yield();
  }
  ~Raw_server() {
    stop_ = true;
    // Wakes the thread with a request of its own (it answers nothing then).
    l4_utcb_t *u = l4_utcb();
    (void)l4_ipc_send(gate_, u, l4_msgtag(0, 0, 0, 0), l4_timeout(l4_timeout_rel_us(2'000'000), 0));
    thread_.join();
  }
  Raw_server(const Raw_server &) = delete;
  Raw_server &operator=(const Raw_server &) = delete;

  [[nodiscard]] long bind_result() const { return bind_result_; }
  [[nodiscard]] unsigned requests() const { return requests_; }

 private:
  void run() {
    l4_utcb_t *u = l4_utcb();
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
    for (;;) {
      if (stop_) return;
      if (t.has_error()) {
        t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
        continue;
      }
      ++requests_;
      std::optional<l4_msgtag_t> reply = handler_(t, label, u);
      if (!reply) {
        t = l4_ipc_wait(u, &label, L4_IPC_NEVER);
        continue;
      }
      t = l4_ipc_reply_and_wait(u, *reply, &label, L4_IPC_NEVER);
    }
  }

  l4_cap_idx_t gate_;
  l4_umword_t label_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> requests_{0};
  long bind_result_ = 0;
  std::thread thread_;
};

}  // namespace qvsys_test
