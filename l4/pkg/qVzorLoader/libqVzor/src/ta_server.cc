// The serving loop of a TA's control gate.
#include "ta_server.h"

#include <pthread.h>

#include <l4/sys/ipc.h>
#include <l4/re/env>

namespace zor {

namespace {

std::atomic<bool> g_control_set{false};
pthread_t g_control_thread;  // written once, before g_control_set

}  // namespace

Server::Server() noexcept
    : L4::Server<L4::Ipc_svr::Default_loop_hooks>(l4_utcb()),
      registry_(this, L4Re::Env::env()->main_thread(), L4Re::Env::env()->factory()) {}

void Server::loop(l4_msgtag_t tag) {
  l4_utcb_t *const u = utcb();
  while (!stopped()) {
    l4_umword_t label = 0;
    l4_msgtag_t const got = reply_n_wait(tag, &label);
    if (got.has_error()) {
      tag = no_reply_tag();
      continue;
    }
    if ((label & ~l4_umword_t(3)) == 0) {
      // Direct IPC to the thread: no object to hand it to.
      tag = l4_msgtag(-L4_ENOENT, 0, 0, 0);
      continue;
    }
    tag = L4::Ipc_svr::dispatch_object(got, label, u);
  }
}

void set_control_thread() noexcept {
  g_control_thread = pthread_self();
  g_control_set.store(true, std::memory_order_release);
}

bool on_control_thread() noexcept {
  return g_control_set.load(std::memory_order_acquire) && pthread_equal(g_control_thread, pthread_self());
}

}  // namespace zor
